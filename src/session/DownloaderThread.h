#pragma once
// The update session: one run of a background thread that fetches the
// manifest, has the local files checked, downloads what is missing or wrong,
// stores the manifest's timestamp and hands the window back a finished state.
#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Thread.h"
#include "platform/Views.h"
#include "session/Decoder.h"
#include "session/Manifest.h"
#include "session/ReleaseSignature.h"
#include "session/Retry.h"
#include "session/Status.h"
#include "session/Transfer.h"
#include "session/UpdateScript.h"
#include "session/WorkList.h"

// What the window hands a session; the session copies it.
struct DownloadSettings {
  Text baseUrl;
  Text gamePath;
  bool backup = false;
  bool forceFullCheck = false;
  LabelView* lblStatus = nullptr;
  LabelView* downloadStatus = nullptr;
  LabelView* speedStatus = nullptr;
  ProgressBarView* file_progress = nullptr;
  ProgressBarView* total_progress = nullptr;
  ButtonView* StartBtn = nullptr;
  ButtonView* FullCheckBtn = nullptr;
  LanguageStrings* languageStrings = nullptr;
  bool skipPeerVerification = false;
  bool skipHostVerification = false;
  // With keys, only a manifest signed by one of them is acted on.
  TrustedKeys trustedKeys;
  // Compressed bytes a second the transfers may receive; 0: no cap (--max-speed).
  int64_t maxSpeed = 0;
};

// Where a session works. Empty fields mean the running process's own: the
// working directory (the installation folder), the executable's folder and
// file name, the steady clock, one checker per logical processor.
struct SessionEnvironment {
  std::filesystem::path root;
  std::filesystem::path launcherFolder;
  Text launcherName;
  std::optional<SessionClock> clock;
  int checkerThreads = 0;
  // Writes and starts the self-update script; returns an error text or empty.
  // Empty: the real one (UpdateScript::WriteAndStart). Tests record instead.
  std::function<Result<void>(const UpdateScript::Plan&)> startUpdateScript;
  // Time-outs and the waits between tries; empty: the defaults, or what the
  // environment sets (QUARNEL_CONNECT_TIMEOUT, QUARNEL_STALL_TIMEOUT,
  // QUARNEL_RETRY_DELAYS).
  std::optional<Transfer::Limits> limits;
  std::optional<Retry::Schedule> retrySchedule;
};

class TDownloaderThread : public TThread, private DecoderListener {
 public:
  // A path in the status text is cut to this many characters (start and end kept).
  static constexpr size_t kMaxStatusPath = 260;

  // A baseUrl that is empty or does not end in "/" shows a box and ends the
  // process with exit code 1.
  TDownloaderThread(bool createSuspended, int64_t& storedTimestamp, TaskbarSlot& taskbar,
                    DownloadSettings settings, SessionEnvironment environment = {});
  ~TDownloaderThread() override;

  // The session ended through its exception handler (the buttons stay disabled).
  bool Aborted() const { return aborted_; }
  // The path the last negative status code was rendered with, for a window
  // that rebuilds the status text in another language.
  Text StatusPath() const;
  // The numbers the current status text was rendered with (the retry line's
  // seconds and tries), for the same rebuild.
  std::vector<int64_t> StatusNumbers() const;

 protected:
  void Execute() override;

 private:
  // Steps the self-update (SelfUpdate.cpp) builds on. All run on the session
  // thread; nothing outside this class reaches them or the state below.
  // Stores the code in the status label's tag and sets the status text to
  // language string |code| (rendered with path for a negative code).
  void SetStatus(int32_t code, const Text& path = Text(), const std::vector<int64_t>& numbers = {});
  void PublishStatus();
  void PublishButtons();
  void SetMeterLabelsVisible(bool visible);
  // Sets up the decoder for a phase over list_ starting at its first entry, and
  // the total bar and speed sample for its bytes; firstOutput replaces the first
  // entry's own path (the launcher's ".new").
  void BeginDownloadPhase(std::optional<std::filesystem::path> firstOutput);
  // How a transfer into DownloadData ended, judged for a retry.
  struct Outcome {
    Retry::Verdict verdict = Retry::Verdict::Fail;
    Transfer::FailureFacts facts;
  };
  // A request for url (a POST of body when given) with the session's limits
  // and verification switches.
  Http::Request NewRequest(const std::string& url, const std::string* body = nullptr) const;
  // One transfer into DownloadData, judged. The request is served when the
  // decoder has reached entry `until` (every stream asked for).
  Outcome RunDownload(const Http::Request& request, size_t until);
  // GETs of url into the decoder, tried again after failures on the way.
  Outcome RunSharedDownload(const std::string& url);
  // After a failure on the way: takes a try from the budget, drops what the
  // entry in progress got, waits with the retry line shown and sets the
  // status back to resumeCode. False when no try is left or the session ends.
  bool PrepareRetry(Retry::Budget& budget, int32_t resumeCode, const Text& resumePath);
  bool WaitBeforeRetry(int64_t delayMs, const Retry::Budget& budget);
  // The first entry of a phase named like the launcher arrives as path + ".new".
  std::optional<std::filesystem::path> LauncherOutputFor(const File& first) const;

  enum class SelfUpdateResult { UpToDate, Ending, Failed };
  // The launcher's own entry (SelfUpdate.cpp), handled before the game's files:
  // the self check and, when the running file differs, UpdateSelf.
  SelfUpdateResult SelfUpdateStep(const SelfEntry& self);
  SelfUpdateResult UpdateSelf(const SelfEntry& self);
  SelfUpdateResult FailSelfUpdate();

  void CheckFiles(bool fullCheck);
  bool DownloadFiles();
  void FinishSession();

  DownloadSettings settings_;
  SessionEnvironment env_;
  SessionClock clock_;
  int64_t& storedTimestamp_;
  TaskbarSlot& taskbar_;
  StatusTargets targets_;
  bool buttonsEnabled_ = false;
  StatusRecord status_;
  WorkList list_;
  std::string requestUrl_;
  std::string manifestText_;
  std::string postBody_;
  int64_t newTimestamp_ = 0;
  int64_t ticksPerSecond_ = 0;
  int64_t sampleTime_ = 0;
  int64_t nowTime_ = 0;
  int64_t sampleBytes_ = 0;
  int64_t bytesReceived_ = 0;
  int64_t bytesTotal_ = 0;
  int64_t manifestMax_ = 0;
  StreamDecoder decoder_;
  Transfer::Limits limits_;
  Retry::Schedule retrySchedule_;
  // Bytes of the running transfer's answer the decoder took.
  int64_t answerBytes_ = 0;
  // A big file asked for from its kept blocks on ("Range: bytes=from-").
  struct RangeAsk {
    uint64_t from = 0;
    long status = 0;  // the answer's status, once its header is complete
    // The answer's first Content-Range value; nothing while none came.
    std::optional<std::string> contentRange;
    bool answered = false;  // the answer's status and Content-Range were judged
    bool refused = false;   // the server will not send that part: start from zero
  };
  std::optional<RangeAsk> range_;
  Transfer::StallWatch stall_;

  void Run();
  // A refused release: a box with language text |text|, status 3, the
  // closing steps; nothing is checked, downloaded or stored.
  void RefuseRelease(int text);
  // Language text |index| of the current language, or the built-in English one.
  Text LanguageText(int index) const;
  void FailureExit(const Transfer::FailureFacts& facts);
  // Shows the entry that failed (and, for a failure on the way, the address
  // and why) and ends the phase as failed.
  // The whole blocks of a big file the decoder stopped on are kept for a later
  // start, unless the decoder itself refused them.
  bool FailDownloadPhase(const Transfer::FailureFacts* facts = nullptr);
  // Status 3 with a box saying why nothing is downloaded (the free space).
  bool CheckFreeSpace();
  void SetDownloadFailed();
  // Runs the transfer under the stall watch; facts say how it ended (a stall
  // as Silent, whichever noticed it).
  Transfer::FailureFacts PerformWatched(const Http::Request& request, Http::Handlers handlers);
  // Runs a receiving step so that an error does not unwind through the HTTP
  // library: it stops the transfer and is raised again after it.
  template <typename Step>
  bool Guarded(Step step);
  // Time spent handing a chunk over (the user interface may hold it up) is
  // not the server's silence.
  template <typename Step>
  bool Timed(Step step);
  void RethrowCallbackError();
  void EntryOpened(const File& entry) override;
  void EntryMismatched(const File& entry, const DecoderBox& box) override;
  // Shows the box of a decoder step that stopped (a decoder that cannot be
  // started again ends the session instead); whether the step went on.
  bool Decoded(const DecodeResult& result);
  void DownloadMeter();
  // Opens the first entry of the phase and shows it in the status line.
  bool OpenFirstEntry();
  // The answer to a ranged request, judged on its first byte (or after the
  // transfer when it had none). False: the transfer must stop.
  bool TakeRangeAnswer(long httpCode);
  Transfer::RangeAnswer RangeAnswerOf(long httpCode) const;
  // Keeps the Content-Range of the answer to a ranged request.
  void RangeHeaderLine(std::string_view line);

  // The receivers of the transfers; false stops the transfer.
  bool HeaderLine(std::string_view line);
  bool ManifestData(const char* data, size_t size);
  bool DownloadData(const char* data, size_t size);

  std::exception_ptr callbackError_;
  bool manifestTooLarge_ = false;
  std::atomic<bool> aborted_{false};
  mutable std::mutex statusPathMutex_;
  Text statusPath_;
  std::vector<int64_t> statusNumbers_;
};

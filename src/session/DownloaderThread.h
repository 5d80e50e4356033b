#pragma once
// The update session: a background thread that runs the stages in order —
// fetch the update list, the launcher's own update, plan, check the files,
// download what is missing or wrong, finish — and ends with one outcome.
// Boxes are shown here, from what the stages return; the window's controls
// are reached only through a reporter that never waits for them.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Thread.h"
#include "platform/Views.h"
#include "session/Decoder.h"
#include "session/EntryTransfer.h"
#include "session/HttpClient.h"
#include "session/Manifest.h"
#include "session/ProgressReporter.h"
#include "session/Retry.h"
#include "session/SessionOutcome.h"
#include "session/SessionSettings.h"
#include "session/Status.h"
#include "session/Transfer.h"
#include "session/WorkList.h"

class TDownloaderThread : public TThread, private DecoderListener {
 public:
  // A path in the status text is cut to this many characters (start and end kept).
  static constexpr size_t kMaxStatusPath = 260;

  // A baseUrl that MakeDownloadSettings would refuse ends the session at its
  // start with that box (outcome Failed).
  TDownloaderThread(bool createSuspended, int64_t& storedTimestamp, TaskbarSlot& taskbar,
                    DownloadSettings settings, SessionEnvironment environment = {});
  ~TDownloaderThread() override;

  // What the session came to, once Finished().
  SessionOutcome Outcome() const { return outcome_; }
  // The session ended through its exception handler (the buttons stay disabled).
  bool Aborted() const { return outcome_ == SessionOutcome::Aborted; }
  // The player closed the window: the running transfer stops at its next
  // piece, nothing more is shown, and what is written stays as after a
  // dropped connection (a big file's whole blocks kept for the next start).
  void Cancel() { Terminate(); }
  // The path the last negative status code was rendered with, for a window
  // that rebuilds the status text in another language.
  Text StatusPath() const;
  // The numbers the current status text was rendered with (the retry line's
  // seconds and tries), for the same rebuild.
  std::vector<int64_t> StatusNumbers() const;

 protected:
  void Execute() override;

 private:
  // How one transfer into DownloadData ended, judged for a retry.
  struct Judged {
    Retry::Verdict verdict = Retry::Verdict::Fail;
    Transfer::FailureFacts facts;
  };
  enum class SelfUpdateResult { UpToDate, Ending, Failed };

  // The stages, in the order Run takes them.
  SessionOutcome Run();
  std::optional<std::string> FetchManifest(SessionOutcome& failed);
  SelfUpdateResult SelfUpdateStep(const SelfEntry& self);  // SelfUpdate.cpp
  SelfUpdateResult UpdateSelf(const SelfEntry& self);      // SelfUpdate.cpp
  // Writes and starts the script that puts the new launcher (written, renamed
  // from its ".new" name when renamed) in place and starts it.
  SelfUpdateResult HandOver(bool renamed, const std::filesystem::path& written);
  void CheckFiles(bool fullCheck);
  SessionOutcome DownloadFiles();
  SessionOutcome DownloadBigEntries(Retry::Budget& budget);
  SessionOutcome DownloadBatches(Retry::Budget& budget);
  void FinishSession();

  // What the player sees. SetStatus stores the code in the status label's
  // tag and sets the status text to language string |code| (rendered with
  // path for a negative code).
  void SetStatus(int32_t code, const Text& path = Text(), const std::vector<int64_t>& numbers = {});
  void PublishStatus();
  void PublishButtons(bool enabled);
  void SetMeterLabelsVisible(bool visible);
  void SetTaskbarState(TaskbarState state);
  // A box, unless the player has closed the window.
  void Box(const Text& text, const Text& caption);
  // The failure line: status 3 in the label's tag, a box saying why (when
  // text is given), then the status text.
  SessionOutcome Failed(const Text& text = Text(), const Text& caption = Text());
  // A refused release: a box with language text |text|; nothing is checked,
  // downloaded or stored.
  SessionOutcome RefuseRelease(int text);
  // A cancelled download: the entry in progress is left as a dropped
  // connection leaves it.
  SessionOutcome Cancelled();
  // Language text |index| of the current language, or the built-in English one.
  Text LanguageText(int index) const;

  // The download stage's pieces.
  // Sets up the decoder for a phase over list_ starting at its first entry, and
  // the total bar and speed sample for its bytes; firstOutput replaces the first
  // entry's own path (the launcher's ".new").
  void BeginDownloadPhase(std::optional<std::filesystem::path> firstOutput);
  // One transfer into DownloadData, judged. The request is served when the
  // decoder has reached entry `until` (every stream asked for).
  Judged RunDownload(const Http::Request& request, size_t until);
  // GETs of url into the decoder, tried again after failures on the way.
  Judged RunSharedDownload(const std::string& url);
  // After a failure on the way: takes a try from the budget, drops what the
  // entry in progress got, waits with the retry line shown and sets the
  // status back to resumeCode. False when no try is left or the session ends.
  bool PrepareRetry(Retry::Budget& budget, int32_t resumeCode, const Text& resumePath);
  bool WaitBeforeRetry(int64_t delayMs, const Retry::Budget& budget);
  // Shows the entry that failed (and, for a failure on the way, the address
  // and why) and ends the phase as failed. The whole blocks of a big file the
  // decoder stopped on are kept for a later start, unless the decoder itself
  // refused them.
  SessionOutcome FailDownloadPhase(const std::string& url,
                                   const Transfer::FailureFacts* facts = nullptr);
  // Status 3 with a box saying why nothing is downloaded (the free space).
  bool CheckFreeSpace();
  // The first entry of a phase named like the launcher arrives as path + ".new".
  std::optional<std::filesystem::path> LauncherOutputFor(const File& first) const;
  Http::Request NewRequest(const std::string& url, const std::string* body = nullptr) const;
  Transfer::FailureFacts Perform(const Http::Request& request, Http::Handlers handlers);
  // Runs a receiving step so that an error does not unwind through the HTTP
  // library: it stops the transfer and is raised again after it.
  bool Guarded(const std::function<bool()>& step);
  void RethrowCallbackError();
  void EntryOpened(const File& entry) override;
  void EntryMismatched(const File& entry, const DecoderBox& box) override;
  // Shows the box of a decoder step that stopped (a decoder that cannot be
  // started again ends the session instead); whether the step went on.
  bool Decoded(const DecodeResult& result);
  void DownloadMeter();
  void ManifestMeter(int64_t received, int64_t expected);
  // Opens the first entry of the phase and shows it in the status line.
  bool OpenFirstEntry();
  // The answer to a ranged request, taken on its first byte. False: the
  // transfer must stop.
  bool TakeRangeAnswer();
  bool DownloadData(const char* data, size_t size);

  DownloadSettings settings_;
  SessionEnvironment env_;
  SessionClock clock_;
  HttpClient& http_;
  int64_t& storedTimestamp_;
  TaskbarSlot& taskbar_;
  StatusTargets targets_;
  ProgressReporter reporter_;
  StatusRecord status_;
  WorkList list_;
  std::string postBody_;
  int64_t ticksPerSecond_ = 0;
  int64_t sampleTime_ = 0;
  int64_t sampleBytes_ = 0;
  int64_t bytesReceived_ = 0;
  int64_t bytesTotal_ = 0;
  StreamDecoder decoder_;
  Transfer::Limits limits_;
  Retry::Schedule retrySchedule_;
  // The running transfer's state, reset by RunDownload.
  int64_t answerBytes_ = 0;                       // bytes of its answer the decoder took
  std::optional<EntryTransfer::RangeAsk> range_;  // a big file asked for from its kept blocks
  std::exception_ptr callbackError_;              // raised again once the transfer is out

  std::atomic<SessionOutcome> outcome_{SessionOutcome::Failed};
  mutable std::mutex statusPathMutex_;
  Text statusPath_;
  std::vector<int64_t> statusNumbers_;
};

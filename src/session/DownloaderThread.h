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
#include "session/DownloadStage.h"
#include "session/HttpClient.h"
#include "session/Manifest.h"
#include "session/ManifestStage.h"
#include "session/ProgressReporter.h"
#include "session/Retry.h"
#include "session/ServerList.h"
#include "session/SessionLink.h"
#include "session/SessionOutcome.h"
#include "session/SessionSettings.h"
#include "session/SessionView.h"
#include "session/Status.h"
#include "session/Transfer.h"

class TDownloaderThread : public TThread, private SessionView {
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
  // The stages, in the order Run takes them.
  SessionOutcome Run();
  // The release from the first server whose list answers and may be acted
  // on; nothing when none does (the failure or the refusal was shown).
  std::optional<ManifestStage::Release> TakeRelease(SessionOutcome& failed);
  // One server's list, tried again after failures on the way; nothing when
  // it did not come (failure says why).
  std::optional<std::string> FetchManifest(const std::string& url, std::string& failure);
  // Moves the transfers to the next mirror that serves the release taken
  // (its list read and signed as the launcher requires, with the same
  // timestamp); false when none is left.
  bool NextServer();
  bool ServesRelease(const std::string& baseUrl);
  // The status line names the server now in use.
  void ShowServer();
  // After a failure on the way to the manifest: takes a try, waits with the
  // retry line shown and sets the status back. False when no try is left or
  // the session ends.
  bool PrepareManifestRetry(Retry::Budget& budget);
  void ManifestMeter(int64_t received, int64_t expected);
  void CheckFiles(bool fullCheck);
  void FinishSession();

  // What the player sees.
  void SetStatus(int32_t code, const Text& path = Text(),
                 const std::vector<int64_t>& numbers = {}) override;
  StatusRecord& Status() override { return status_; }
  void PublishStatus() override;
  void SetMeterLabelsVisible(bool visible) override;
  void SetTaskbarState(TaskbarState state) override;
  void Show(const Text& text, const Text& caption, MsgIcon icon) override;
  SessionOutcome Failed(const Text& text = Text(), const Text& caption = Text()) override;
  void MarkFailed() override;
  bool Stopping() const override { return Terminated(); }
  void PublishButtons(bool enabled);
  // An error box, unless the player has closed the window.
  void Box(const Text& text, const Text& caption);
  // A refused release: a box with language text |text|; nothing is checked,
  // downloaded or stored.
  SessionOutcome RefuseRelease(int text);
  // Language text |index| of the current language, or the built-in English one.
  Text LanguageText(int index) const override;

  DownloadSettings settings_;
  SessionEnvironment env_;
  SessionClock clock_;
  HttpClient& http_;
  int64_t& storedTimestamp_;
  TaskbarSlot& taskbar_;
  StatusTargets targets_;
  ProgressReporter reporter_;
  StatusRecord status_;
  int64_t sampleTime_ = 0;        // when the manifest's transfer began
  int64_t releaseTimestamp_ = 0;  // of the release taken, which every mirror must serve
  Transfer::Limits limits_;
  Retry::Schedule retrySchedule_;
  SessionLink link_;
  ServerList servers_;
  DownloadStage download_;

  std::atomic<SessionOutcome> outcome_{SessionOutcome::Failed};
  mutable std::mutex statusPathMutex_;
  Text statusPath_;
  std::vector<int64_t> statusNumbers_;
};

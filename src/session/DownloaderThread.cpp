#include "session/DownloaderThread.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/FileIo.h"
#include "platform/MessageBox.h"
#include "platform/SelfProcess.h"
#include "session/Checker.h"
#include "session/Downloads.h"
#include "session/FinishStage.h"
#include "session/LanguageTexts.h"
#include "session/ManifestStage.h"
#include "session/Paths.h"
#include "session/PlanStage.h"
#include "session/SessionError.h"
#include "session/Settings.h"
#include "session/Utf8.h"

namespace {
Text Ascii(const char* text) { return TextCodec::Ascii(text); }

int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

TDownloaderThread::TDownloaderThread(bool createSuspended, int64_t& storedTimestamp,
                                     TaskbarSlot& taskbar, DownloadSettings settings,
                                     SessionEnvironment environment)
    : TThread(true),
      settings_(std::move(settings)),
      env_(std::move(environment)),
      clock_(env_.clock ? *env_.clock : SessionClock::Steady()),
      http_(env_.http != nullptr ? *env_.http : SystemHttp()),
      storedTimestamp_(storedTimestamp),
      taskbar_(taskbar),
      targets_{settings_.lblStatus,     settings_.downloadStatus, settings_.speedStatus,
               settings_.file_progress, settings_.total_progress, &taskbar_},
      reporter_(
          targets_, [this](std::function<void()> call) { Queue(std::move(call)); }, SteadyMs) {
  if (env_.launcherFolder.empty()) env_.launcherFolder = LauncherFolder();
  if (env_.launcherName.empty()) {
    env_.launcherName =
        TextCodec::FromUtf8Lossy(SelfProcess::NameOf(SelfProcess::ExecutablePath()));
  }
  if (env_.checkerThreads <= 0) env_.checkerThreads = CPUCount();
  limits_ = env_.limits ? *env_.limits : Transfer::Limits::FromEnvironment();
  limits_.maxSpeed = settings_.maxSpeed;
  retrySchedule_ = env_.retrySchedule ? *env_.retrySchedule : Retry::Schedule::FromEnvironment();
  ticksPerSecond_ = clock_.ticksPerSecond;
  // Started only now, so Execute never sees a half-built object.
  if (!createSuspended) Start();
}

TDownloaderThread::~TDownloaderThread() {
  WaitFor();
  DropQueuedCalls();
}

Text TDownloaderThread::StatusPath() const {
  std::lock_guard lock(statusPathMutex_);
  return statusPath_;
}

std::vector<int64_t> TDownloaderThread::StatusNumbers() const {
  std::lock_guard lock(statusPathMutex_);
  return statusNumbers_;
}

void TDownloaderThread::Execute() {
  try {
    outcome_ = Run();
  } catch (const std::exception& e) {
    // The closing steps do not run: the buttons stay disabled.
    decoder_.Abort();
    outcome_ = SessionOutcome::Aborted;
    Box(TextCodec::FromUtf8Lossy(e.what()), Ascii("Error"));
  }
  // A note on the manifest's HTTP status that no box took is not kept for
  // the boxes of a later session.
  NoteForNextMessage(Text());
  // The window shows the last state before the session counts as ended; a
  // window that is going away is not waited for.
  reporter_.FlushAndWait([this] { return Terminated(); });
}

SessionOutcome TDownloaderThread::Run() {
  list_.clear();
  SetMeterLabelsVisible(true);
  PublishButtons(false);
  if (!UsableBaseUrl(settings_.baseUrl)) {
    Box(Ascii(kBadAddressText), Ascii("Error"));
    return SessionOutcome::Failed;
  }
  SetStatus(StatusCode::kManifest);
  PublishStatus();

  SessionOutcome failed = SessionOutcome::Failed;
  const std::optional<std::string> text = FetchManifest(failed);
  if (!text) return failed;
  status_.SetStatusText(Text()).SetSpeedText(Text());
  SetMeterLabelsVisible(false);
  PublishStatus();

  Result<ManifestStage::Release> read =
      ManifestStage::ReadRelease(*text, settings_.trustedKeys, storedTimestamp_);
  if (!read) return RefuseRelease(LanguageTexts::kNoTimestamp);
  if (read->refusal != 0) return RefuseRelease(read->refusal);
  Manifest manifest = std::move(read->manifest);

  if (manifest.self) {
    switch (SelfUpdateStep(*manifest.self)) {
      case SelfUpdateResult::Ending:
        list_.clear();
        return SessionOutcome::Restarting;
      case SelfUpdateResult::Failed:
        if (Terminated()) return SessionOutcome::Cancelled;
        FinishSession();
        return SessionOutcome::Failed;
      case SelfUpdateResult::UpToDate:
        break;
    }
  }
  const PlanStage::Plan plan = PlanStage::Make(manifest, env_.root, settings_.forceFullCheck,
                                               settings_.backup, storedTimestamp_);
  list_ = std::move(manifest.entries);
  CheckFiles(plan.fullCheck);
  if (Terminated()) return SessionOutcome::Cancelled;
  WorkListOps::PartitionBySize(list_);
  const SessionOutcome outcome = DownloadFiles();
  if (outcome == SessionOutcome::Cancelled) return outcome;
  if (outcome == SessionOutcome::Installed || outcome == SessionOutcome::UpToDate) {
    const FinishStage::Installed installed{env_.root, env_.launcherFolder, settings_.gamePath,
                                           plan.current, manifest.newTimestamp};
    if (const Result<void> done = FinishStage::Complete(installed, storedTimestamp_); !done) {
      throw SessionError(done.message());
    }
  }
  FinishSession();
  return outcome;
}

std::optional<std::string> TDownloaderThread::FetchManifest(SessionOutcome& failed) {
  const std::string url = TextCodec::Utf8(settings_.baseUrl) + "files.xml";
  ManifestStage::Receiver received;
  Retry::Budget budget(retrySchedule_);
  while (true) {
    received.Clear();
    Http::Handlers handlers;
    handlers.header = [&](std::string_view line) {
      return Guarded([&] {
        const bool more = received.Header(line);
        if (more && Transfer::ContentLength(line)) {
          const int64_t length = received.Expected();
          status_.SetFilePosition(0).SetFileMax(length).SetTotalPosition(0).SetTotalMax(length);
          PublishStatus();
        }
        return more;
      });
    };
    handlers.data = [&](const char* data, size_t size) {
      return Guarded([&] {
        if (!received.Data(data, size)) return false;
        ManifestMeter(static_cast<int64_t>(received.Text().size()), received.Expected());
        return true;
      });
    };
    status_.SetSpeedText(Text());
    PublishStatus();
    sampleTime_ = clock_.now();
    const Transfer::FailureFacts facts = Perform(NewRequest(url), std::move(handlers));
    // The session does not act on the status, but the first box that follows
    // (a parse error, a missing timestamp, the failure) says what the server
    // answered.
    NoteForNextMessage(facts.httpCode >= 400
                           ? TextCodec::Ascii("HTTP " + std::to_string(facts.httpCode))
                           : Text());
    RethrowCallbackError();
    // The list is no bzip2 stream: a busy server's page is never "used".
    const Retry::Verdict verdict =
        Retry::Judge({facts.outcome, facts.httpCode, false, true, DecodeStop::kNone});
    if (verdict == Retry::Verdict::Done) return received.Text();
    if (verdict != Retry::Verdict::Retry || !PrepareRetry(budget, StatusCode::kManifest, Text())) {
      if (Terminated()) {
        failed = SessionOutcome::Cancelled;
        return std::nullopt;
      }
      // Says which address failed and why, rather than an empty box.
      failed = Failed(
          TextCodec::FromUtf8Lossy(ManifestStage::FailureText(url, received, facts, limits_)),
          Ascii("Unable to download..."));
      FinishSession();
      return std::nullopt;
    }
  }
}

void TDownloaderThread::ManifestMeter(int64_t received, int64_t expected) {
  status_.SetDownloadText(Transfer::ManifestMeterText(received, expected))
      .SetFilePosition(received)
      .SetTotalPosition(received);
  const int64_t now = clock_.now();
  if (now > sampleTime_) {
    const double seconds =
        static_cast<double>(now - sampleTime_) / static_cast<double>(ticksPerSecond_);
    status_.SetSpeedText(Transfer::SpeedText(static_cast<double>(received) / seconds));
  }
  PublishStatus();
}

void TDownloaderThread::SetStatus(int32_t code, const Text& path,
                                  const std::vector<int64_t>& numbers) {
  if (settings_.lblStatus != nullptr) settings_.lblStatus->SetTag(code);
  // A path from the manifest is shown by its start and its end.
  const Text shown = TextCodec::Shorten(path, kMaxStatusPath);
  {
    std::lock_guard lock(statusPathMutex_);
    if (code < 0) statusPath_ = shown;
    statusNumbers_ = numbers;
  }
  status_.SetStatusText(StatusTextFor(settings_.languageStrings, code, shown, numbers));
}

void TDownloaderThread::PublishStatus() { reporter_.Publish(status_); }

void TDownloaderThread::PublishButtons(bool enabled) {
  reporter_.Change([start = settings_.StartBtn, full = settings_.FullCheckBtn, enabled] {
    if (start != nullptr) start->SetEnabled(enabled);
    if (full != nullptr) full->SetEnabled(enabled);
  });
}

void TDownloaderThread::SetMeterLabelsVisible(bool visible) {
  reporter_.Change([download = settings_.downloadStatus, speed = settings_.speedStatus, visible] {
    if (download != nullptr) download->SetVisible(visible);
    if (speed != nullptr) speed->SetVisible(visible);
  });
}

void TDownloaderThread::SetTaskbarState(TaskbarState state) {
  reporter_.Change([this, state] {
    if (TaskbarView* bar = taskbar_.load()) bar->SetProgressState(state);
  });
}

void TDownloaderThread::Box(const Text& text, const Text& caption) {
  if (!Terminated()) ShowMessage(text, caption, MsgIcon::Error);
}

SessionOutcome TDownloaderThread::Failed(const Text& text, const Text& caption) {
  if (settings_.lblStatus != nullptr) settings_.lblStatus->SetTag(StatusCode::kFailed);
  if (!text.empty() || !caption.empty()) Box(text, caption);
  SetStatus(StatusCode::kFailed);
  PublishStatus();
  return SessionOutcome::Failed;
}

SessionOutcome TDownloaderThread::Cancelled() {
  decoder_.Abort(StreamDecoder::Part::kKeep);
  return SessionOutcome::Cancelled;
}

Text TDownloaderThread::LanguageText(int index) const {
  Text text = settings_.languageStrings != nullptr ? settings_.languageStrings->Get(index) : Text();
  return text.empty() ? LanguageTexts::BuiltIn(0, index) : text;
}

SessionOutcome TDownloaderThread::RefuseRelease(int text) {
  list_.clear();
  Failed(LanguageText(text), Ascii("Error"));
  FinishSession();
  return SessionOutcome::Refused;
}

void TDownloaderThread::FinishSession() {
  SetMeterLabelsVisible(false);
  status_.SetFileMax(1).SetFilePosition(1).SetTotalMax(1).SetTotalPosition(1);
  status_.SetDownloadText(Text()).SetSpeedText(Text());
  PublishStatus();
  SetTaskbarState(TaskbarState::NoProgress);
  PublishButtons(true);
  list_.clear();
}

void TDownloaderThread::CheckFiles(bool fullCheck) {
  if (Terminated()) return;
  WorkListOps::PartitionCritical(list_);
  SetStatus(StatusCode::kChecking);
  status_.SetTotalMax(static_cast<int64_t>(list_.size())).SetTotalPosition(0);
  PublishStatus();
  // The checkers move the total bar themselves.
  reporter_.FlushAndWait([this] { return Terminated(); });
  WorkListOps::AppendSentinel(list_);
  Checker::RunPool(list_, fullCheck, settings_.total_progress, env_.root, env_.checkerThreads,
                   [this] { return Terminated(); });
  bytesTotal_ = WorkListOps::CloseWorkList(list_);
  status_.SetStatusText(Text());
  PublishStatus();
}

Http::Request TDownloaderThread::NewRequest(const std::string& url, const std::string* body) const {
  return EntryTransfer::MakeRequest(url, limits_, !settings_.skipPeerVerification,
                                    !settings_.skipHostVerification, body);
}

Transfer::FailureFacts TDownloaderThread::Perform(const Http::Request& request,
                                                  Http::Handlers handlers) {
  return EntryTransfer::PerformWatched(http_, request, std::move(handlers), limits_,
                                       [this] { return Terminated(); });
}

bool TDownloaderThread::Guarded(const std::function<bool()>& step) {
  try {
    return step();
  } catch (...) {
    callbackError_ = std::current_exception();
    return false;
  }
}

void TDownloaderThread::RethrowCallbackError() {
  if (callbackError_) {
    std::exception_ptr error = callbackError_;
    callbackError_ = nullptr;
    std::rethrow_exception(error);
  }
}

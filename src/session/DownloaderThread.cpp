/*
 * Runs one launcher session on its own thread: takes the file list from the first server whose
 * list is accepted, updates the launcher if the list asks for it, plans and checks the files, then
 * downloads them and closes the session. Run keeps that order, and its steps share one work list,
 * owned by the download stage. Status changes gather in status_ and reach the window through the
 * reporter once they are published. Further servers are tried in TakeRelease for the list and,
 * during the download, through the callback to NextServer. A stop is noticed by asking Terminated
 * between steps.
 */
#include "session/DownloaderThread.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/FileIo.h"
#include "platform/MessageBox.h"
#include "platform/SelfProcess.h"
#include "session/Checker.h"
#include "session/DeltaRoute.h"
#include "session/Downloads.h"
#include "session/FinishStage.h"
#include "session/LanguageTexts.h"
#include "session/ManifestStage.h"
#include "session/Paths.h"
#include "session/PlanStage.h"
#include "session/SelfUpdate.h"
#include "session/SessionError.h"
#include "session/Settings.h"
#include "session/Utf8.h"

namespace {
Text Ascii(const char* text) { return TextCodec::Ascii(text); }

// Counts from an arbitrary start, so only differences mean something; unlike the wall clock it
// never steps back.
int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The base address first, then the mirrors in the operator's order (each once).
std::vector<std::string> ServerAddresses(const DownloadSettings& settings) {
  // The base address goes in unconditionally, so the list is never empty. Base A with mirrors B,
  // A, B gives A, B; the comparison is of exact text, so an address with and without its final
  // slash counts as two.
  std::vector<std::string> urls{TextCodec::Utf8(settings.baseUrl)};
  for (const std::string& mirror : settings.mirrors) {
    if (std::find(urls.begin(), urls.end(), mirror) == urls.end()) urls.push_back(mirror);
  }
  return urls;
}

// Limits handed in by the environment win over the defaults, but the speed cap comes from the
// settings in either case.
Transfer::Limits LimitsFor(const SessionEnvironment& env, const DownloadSettings& settings) {
  Transfer::Limits limits = env.limits ? *env.limits : Transfer::Limits::FromEnvironment();
  limits.maxSpeed = settings.maxSpeed;
  return limits;
}
}  // namespace

// The base thread is created suspended whatever createSuspended says. What the environment leaves
// unset gets its default here. The reporter, link and stage hold on to this object, so it must
// outlive their use.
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
          targets_, [this](std::function<void()> call) { Queue(std::move(call)); }, SteadyMs),
      limits_(LimitsFor(env_, settings_)),
      retrySchedule_(env_.retrySchedule ? *env_.retrySchedule : Retry::Schedule::FromEnvironment()),
      link_(http_, limits_, !settings_.skipPeerVerification, !settings_.skipHostVerification,
            [this] { return Terminated(); }),
      servers_(ServerAddresses(settings_)),
      download_(*this, link_, servers_, settings_, env_, clock_, retrySchedule_) {
  download_.SetNextServer([this] { return NextServer(); });
  download_.AddRoute(std::make_unique<DeltaRoute>());
  // The stage keeps a reference to env_, not a copy, so the values filled in from here on reach it
  // too.
  if (env_.launcherFolder.empty()) env_.launcherFolder = LauncherFolder();
  if (env_.launcherName.empty()) {
    env_.launcherName =
        TextCodec::FromUtf8Lossy(SelfProcess::NameOf(SelfProcess::ExecutablePath()));
  }
  if (env_.checkerThreads <= 0) env_.checkerThreads = CPUCount();
  // Started only now, so Execute never sees a half-built object.
  if (!createSuspended) Start();
}

TDownloaderThread::~TDownloaderThread() {
  // The thread may queue calls until Execute returns. Waiting first means it adds none after the
  // drop, so none of them is left to run on a destroyed object.
  WaitFor();
  DropQueuedCalls();
}

// Hands out a copy made under the lock, since the session thread may replace the path while
// another thread reads it.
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
    download_.Abort();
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
  // A reference: what the steps put in or clear here is what the stage downloads.
  WorkList& list = download_.List();
  list.clear();
  SetMeterLabelsVisible(true);
  PublishButtons(false);
  if (!UsableBaseUrl(settings_.baseUrl)) {
    Box(Ascii(kBadAddressText), Ascii("Error"));
    return SessionOutcome::Failed;
  }
  SetStatus(StatusCode::kManifest);
  PublishStatus();

  // TakeRelease overwrites this whenever it returns nothing. Unless the session was stopped, it
  // has by then also shown the failure and called FinishSession, so Run just returns.
  SessionOutcome failed = SessionOutcome::Failed;
  std::optional<ManifestStage::Release> release = TakeRelease(failed);
  if (!release) return failed;
  Manifest manifest = std::move(release->manifest);
  // Kept as the mark of this release: ServesRelease holds later servers to it, so one session does
  // not mix files of two releases.
  releaseTimestamp_ = manifest.newTimestamp;

  if (manifest.self) {
    SelfUpdateStage self(*this, download_, servers_, env_, limits_);
    switch (self.Run(*manifest.self)) {
      case SelfUpdateStage::Outcome::kEnding:
        // FinishSession is left out on this way, so the buttons stay disabled while the launcher
        // restarts.
        list.clear();
        return SessionOutcome::Restarting;
      case SelfUpdateStage::Outcome::kFailed:
        // A stop can surface as a failed self-update, so the two are told apart here.
        if (Terminated()) return SessionOutcome::Cancelled;
        FinishSession();
        return SessionOutcome::Failed;
      case SelfUpdateStage::Outcome::kUpToDate:
        break;
    }
  }
  // The plan is given the whole manifest, so it has to be made before the entries are moved out of
  // it.
  const PlanStage::Plan plan = PlanStage::Make(manifest, env_.root, settings_.forceFullCheck,
                                               settings_.backup, storedTimestamp_);
  list = std::move(manifest.entries);
  CheckFiles(plan.fullCheck);
  if (Terminated()) return SessionOutcome::Cancelled;
  WorkListOps::PartitionBySize(list);
  const SessionOutcome outcome = download_.Run();
  if (outcome == SessionOutcome::Cancelled) return outcome;
  if (outcome == SessionOutcome::Installed || outcome == SessionOutcome::UpToDate) {
    const FinishStage::Installed installed{env_.root, env_.launcherFolder, settings_.gamePath,
                                           plan.current, manifest.newTimestamp};
    // Reached only when the files are in place, so a failed download does not touch the stored
    // timestamp here. An error is thrown rather than returned, which skips FinishSession.
    if (const Result<void> done = FinishStage::Complete(installed, storedTimestamp_); !done) {
      throw SessionError(done.message());
    }
  }
  FinishSession();
  return outcome;
}

// Leaves servers_ on the server whose list was accepted, so the downloads start there. A refusal
// outranks a failed fetch: if the first list is refused and the second server cannot be reached,
// the refusal is what the player sees. If every fetch failed, the text is that of the last server
// asked.
std::optional<ManifestStage::Release> TDownloaderThread::TakeRelease(SessionOutcome& failed) {
  std::string failure;
  int refusal = 0;  // the first server's reason not to act on its list
  for (size_t server = 0; server < servers_.Count(); ++server) {
    // The status line names the next server while its list is fetched.
    if (server > 0) {
      servers_.MoveOn();
      ShowServer();
    }
    const std::optional<std::string> text =
        FetchManifest(servers_.Current() + "files.xml", failure);
    if (Terminated()) {
      failed = SessionOutcome::Cancelled;
      return std::nullopt;
    }
    if (!text) continue;
    status_.SetStatusText(Text()).SetSpeedText(Text());
    SetMeterLabelsVisible(false);
    PublishStatus();
    Result<ManifestStage::Release> read =
        ManifestStage::ReadRelease(*text, settings_.trustedKeys, storedTimestamp_);
    // A list that cannot be read counts as one without a timestamp; a readable one brings its own
    // reason, and 0 means it may be used.
    const int why = !read ? LanguageTexts::kNoTimestamp : read->refusal;
    if (why == 0) return std::move(*read);
    // A mirror with a tampered or replayed list is not used; another may
    // serve the release.
    if (refusal == 0) refusal = why;
  }
  if (refusal != 0) {
    failed = RefuseRelease(refusal);
    return std::nullopt;
  }
  // Says which address failed and why, rather than an empty box.
  failed = Failed(TextCodec::FromUtf8Lossy(failure), Ascii("Unable to download..."));
  FinishSession();
  return std::nullopt;
}

// Here a server is shown only after it passed the check, while TakeRelease names it before the
// fetch. Servers that do not qualify are passed over without a word.
bool TDownloaderThread::NextServer() {
  while (servers_.MoveOn()) {
    if (ServesRelease(servers_.Current())) {
      ShowServer();
      return true;
    }
    if (Terminated()) return false;
  }
  return false;
}

// One try, with no retry budget and no meters: a server that fails to answer is passed over, not
// waited for.
bool TDownloaderThread::ServesRelease(const std::string& baseUrl) {
  ManifestStage::Receiver received;
  Http::Handlers handlers;
  handlers.header = [&](std::string_view line) { return received.Header(line); };
  handlers.data = [&](const char* data, size_t size) { return received.Data(data, size); };
  const Transfer::FailureFacts facts =
      link_.Perform(link_.NewRequest(baseUrl + "files.xml"), std::move(handlers));
  if (facts.outcome != Http::Outcome::Done || facts.httpCode >= 400) return false;
  const Result<ManifestStage::Release> read =
      ManifestStage::ReadRelease(received.Text(), settings_.trustedKeys, storedTimestamp_);
  // The timestamps must be equal, since the work list was built from the accepted manifest. If
  // that one says 100, a server already at 200 is turned down, although its list is valid.
  return read && read->refusal == 0 && read->manifest.newTimestamp == releaseTimestamp_;
}

void TDownloaderThread::ShowServer() {
  SetStatus(StatusCode::kUsingServer, TextCodec::FromUtf8Lossy(servers_.Current()));
  PublishStatus();
  // Seen before the next status replaces it (a terminal draws what the
  // window holds after each hand-over); a switch is rare, so waiting is cheap.
  reporter_.FlushAndWait([this] { return Terminated(); });
}

std::optional<std::string> TDownloaderThread::FetchManifest(const std::string& url,
                                                            std::string& failure) {
  ManifestStage::Receiver received;
  Retry::Budget budget(retrySchedule_);
  while (true) {
    // Each try starts empty, so bytes of a broken answer are not joined to the next one. The
    // handlers are rebuilt as well, because Perform takes them by move.
    received.Clear();
    Http::Handlers handlers;
    handlers.header = [&](std::string_view line) {
      return link_.Guarded([&] {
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
      return link_.Guarded([&] {
        if (!received.Data(data, size)) return false;
        ManifestMeter(static_cast<int64_t>(received.Text().size()), received.Expected());
        return true;
      });
    };
    status_.SetSpeedText(Text());
    PublishStatus();
    sampleTime_ = clock_.now();
    const Transfer::FailureFacts facts = link_.Perform(link_.NewRequest(url), std::move(handlers));
    // The session does not act on the status, but the first box that follows
    // (a parse error, a missing timestamp, the failure) says what the server
    // answered.
    NoteForNextMessage(facts.httpCode >= 400
                           ? TextCodec::Ascii("HTTP " + std::to_string(facts.httpCode))
                           : Text());
    // Comes before the verdict, so an error raised in the handlers is not judged as a failed
    // transfer and tried again.
    link_.RethrowCallbackError();
    // The list is no bzip2 stream: a busy server's page is never "used".
    const Retry::Verdict verdict =
        Retry::Judge({facts.outcome, facts.httpCode, false, true, DecodeStop::kNone});
    if (verdict == Retry::Verdict::Done) return received.TakeText();
    // The order matters: only a Retry verdict takes a try from the budget and waits; other
    // failures end the fetch at once.
    if (verdict != Retry::Verdict::Retry || !PrepareManifestRetry(budget)) {
      failure = ManifestStage::FailureText(url, received, facts, limits_);
      return std::nullopt;
    }
  }
}

// True only when the budget gave a delay and the wait was not broken off. The manifest status is
// then set again, because the wait shows a line of its own.
bool TDownloaderThread::PrepareManifestRetry(Retry::Budget& budget) {
  const std::optional<int64_t> delay = budget.Next(0);
  if (!delay || Terminated()) return false;
  if (!WaitBeforeRetry(*this, *delay, budget)) return false;
  SetStatus(StatusCode::kManifest);
  status_.SetSpeedText(Text());
  PublishStatus();
  sampleTime_ = clock_.now();
  return true;
}

void TDownloaderThread::ManifestMeter(int64_t received, int64_t expected) {
  status_.SetDownloadText(Transfer::ManifestMeterText(received, expected))
      .SetFilePosition(received)
      .SetTotalPosition(received);
  const int64_t now = clock_.now();
  // The speed is the average since the try began: 50000 bytes after 500 ticks of a 1000-tick clock
  // are 0.5 seconds, so 100000 bytes per second. While no tick has passed, the old text stays and
  // nothing is divided by zero.
  if (now > sampleTime_) {
    const double seconds =
        static_cast<double>(now - sampleTime_) / static_cast<double>(clock_.ticksPerSecond);
    status_.SetSpeedText(Transfer::SpeedText(static_cast<double>(received) / seconds));
  }
  PublishStatus();
}

// Sets the label's tag at once but only prepares the text in status_; PublishStatus has to follow
// for the window to show it.
void TDownloaderThread::SetStatus(int32_t code, const Text& path,
                                  const std::vector<int64_t>& numbers) {
  if (settings_.lblStatus != nullptr) settings_.lblStatus->SetTag(code);
  // A path from the manifest is shown by its start and its end.
  const Text shown = TextCodec::Shorten(path, kMaxStatusPath);
  {
    std::lock_guard lock(statusPathMutex_);
    // Only negative codes replace the path, so StatusPath keeps giving the last such path while
    // other statuses pass. The numbers are replaced on each call, even by an empty list.
    if (code < 0) statusPath_ = shown;
    statusNumbers_ = numbers;
  }
  status_.SetStatusText(StatusTextFor(settings_.languageStrings, code, shown, numbers));
}

void TDownloaderThread::PublishStatus() { reporter_.Publish(status_); }

void TDownloaderThread::PublishButtons(bool enabled) {
  // The pointers are captured by value and either may be null, in which case that button is
  // skipped.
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
    // The slot is read when the change runs, not when it is handed over, so a taskbar view that is
    // absent by then is skipped.
    if (TaskbarView* bar = taskbar_.load()) bar->SetProgressState(state);
  });
}

void TDownloaderThread::Box(const Text& text, const Text& caption) {
  Show(text, caption, MsgIcon::Error);
}

// Once the thread was told to stop, boxes are dropped here, so callers need not check first.
void TDownloaderThread::Show(const Text& text, const Text& caption, MsgIcon icon) {
  if (!Terminated()) ShowMessage(text, caption, icon);
}

void TDownloaderThread::MarkFailed() {
  if (settings_.lblStatus != nullptr) settings_.lblStatus->SetTag(StatusCode::kFailed);
}

// The tag says failed before the box opens; the status text follows after it. Two empty texts mean
// no box. The buttons are not enabled here, so callers go on to FinishSession.
SessionOutcome TDownloaderThread::Failed(const Text& text, const Text& caption) {
  MarkFailed();
  if (!text.empty() || !caption.empty()) Box(text, caption);
  SetStatus(StatusCode::kFailed);
  PublishStatus();
  return SessionOutcome::Failed;
}

// Missing language strings and an empty entry both fall back to the built-in text.
Text TDownloaderThread::LanguageText(int index) const {
  Text text = settings_.languageStrings != nullptr ? settings_.languageStrings->Get(index) : Text();
  return text.empty() ? LanguageTexts::BuiltIn(0, index) : text;
}

// Returns Refused, not the Failed that the call inside gives, so the caller can tell a list that
// was turned down from one that did not arrive.
SessionOutcome TDownloaderThread::RefuseRelease(int text) {
  download_.List().clear();
  Failed(LanguageText(text), Ascii("Error"));
  FinishSession();
  return SessionOutcome::Refused;
}

// Serves success and failure alike: 1 of 1 fills both bars. The status text is not touched, so a
// failure line stays readable.
void TDownloaderThread::FinishSession() {
  SetMeterLabelsVisible(false);
  status_.SetFileMax(1).SetFilePosition(1).SetTotalMax(1).SetTotalPosition(1);
  status_.SetDownloadText(Text()).SetSpeedText(Text());
  PublishStatus();
  SetTaskbarState(TaskbarState::NoProgress);
  PublishButtons(true);
  download_.List().clear();
}

void TDownloaderThread::CheckFiles(bool fullCheck) {
  if (Terminated()) return;
  WorkList& list = download_.List();
  WorkListOps::PartitionCritical(list);
  SetStatus(StatusCode::kChecking);
  // Sized before the sentinel is appended, so that one is not counted: ten entries give a maximum
  // of 10.
  status_.SetTotalMax(static_cast<int64_t>(list.size())).SetTotalPosition(0);
  PublishStatus();
  // The checkers move the total bar themselves.
  reporter_.FlushAndWait([this] { return Terminated(); });
  WorkListOps::AppendSentinel(list);
  Checker::RunPool(list, fullCheck, settings_.total_progress, env_.root, env_.checkerThreads,
                   [this] { return Terminated(); });
  // Has to follow the pool and come before download_.Run, which measures its progress against this
  // total.
  download_.SetBytesTotal(WorkListOps::CloseWorkList(list));
  status_.SetStatusText(Text());
  PublishStatus();
}

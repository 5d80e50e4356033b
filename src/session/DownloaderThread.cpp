#include "session/DownloaderThread.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/FileIo.h"
#include "platform/MessageBox.h"
#include "platform/SelfProcess.h"
#include "session/Checker.h"
#include "session/Downloads.h"
#include "session/LanguageTexts.h"
#include "session/Paths.h"
#include "session/SessionError.h"
#include "session/Settings.h"
#include "session/Utf8.h"

namespace {
Text Ascii(const char* text) { return TextCodec::Ascii(text); }

// Header names are compared without regard to case.
bool SameLetters(std::string_view name, std::string_view lower) {
  return std::equal(name.begin(), name.end(), lower.begin(), lower.end(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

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
      storedTimestamp_(storedTimestamp),
      taskbar_(taskbar) {
  if (settings_.baseUrl.empty() || settings_.baseUrl.back() != u'/') {
    ShowMessage(Ascii("Address is not ending with \"/\"! (Did you use Packsmith?)"), Ascii("Error"),
                MsgIcon::Error);
    std::fflush(nullptr);
    std::_Exit(1);
  }
  if (env_.launcherFolder.empty()) env_.launcherFolder = LauncherFolder();
  if (env_.launcherName.empty()) {
    env_.launcherName =
        TextCodec::FromUtf8Lossy(SelfProcess::NameOf(SelfProcess::ExecutablePath()));
  }
  if (env_.checkerThreads <= 0) env_.checkerThreads = CPUCount();
  limits_ = env_.limits ? *env_.limits : Transfer::Limits::FromEnvironment();
  limits_.maxSpeed = settings_.maxSpeed;
  stall_ = Transfer::StallWatch(limits_.stallMs);
  retrySchedule_ = env_.retrySchedule ? *env_.retrySchedule : Retry::Schedule::FromEnvironment();
  ticksPerSecond_ = clock_.ticksPerSecond;
  targets_ = StatusTargets{settings_.lblStatus,     settings_.downloadStatus, settings_.speedStatus,
                           settings_.file_progress, settings_.total_progress, &taskbar_};
  // Started only now, so Execute never sees a half-built object.
  if (!createSuspended) Start();
}

TDownloaderThread::~TDownloaderThread() { WaitFor(); }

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
    Run();
  } catch (const std::exception& e) {
    // The closing steps do not run: the buttons stay disabled.
    decoder_.Abort();
    aborted_ = true;
    ShowMessage(TextCodec::FromUtf8Lossy(e.what()), Ascii("Error"), MsgIcon::Error);
  }
  // A note on the manifest's HTTP status that no box took is not kept for
  // the boxes of a later session.
  NoteForNextMessage(Text());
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

void TDownloaderThread::PublishStatus() {
  Synchronize([this] { ApplyStatus(status_, targets_); });
}

void TDownloaderThread::PublishButtons() {
  Synchronize([this] {
    if (settings_.StartBtn != nullptr) settings_.StartBtn->SetEnabled(buttonsEnabled_);
    if (settings_.FullCheckBtn != nullptr) settings_.FullCheckBtn->SetEnabled(buttonsEnabled_);
  });
}

void TDownloaderThread::SetMeterLabelsVisible(bool visible) {
  Synchronize([this, visible] {
    if (settings_.downloadStatus != nullptr) settings_.downloadStatus->SetVisible(visible);
    if (settings_.speedStatus != nullptr) settings_.speedStatus->SetVisible(visible);
  });
}

Http::Request TDownloaderThread::NewRequest(const std::string& url, const std::string* body) const {
  Http::Request request;
  request.url = url;
  request.postBody = body;
  Transfer::ApplyLimits(request, limits_);
  request.verifyPeer = !settings_.skipPeerVerification;
  request.verifyHost = !settings_.skipHostVerification;
  return request;
}

Transfer::FailureFacts TDownloaderThread::PerformWatched(const Http::Request& request,
                                                         Http::Handlers handlers) {
  handlers.progress = [this](int64_t received) { return !stall_.Check(received, SteadyMs()); };
  stall_.Start(SteadyMs());
  const Http::Result result = Http::Perform(request, handlers);
  Transfer::FailureFacts facts;
  facts.outcome = result.outcome;
  facts.httpCode = result.status;
  facts.detail = result.detail;
  // A stall ends by the watch's hand, but it is the server's silence all the same.
  facts.stalled = stall_.Stalled() || result.outcome == Http::Outcome::Silent;
  if (facts.stalled) facts.outcome = Http::Outcome::Silent;
  return facts;
}

template <typename Step>
bool TDownloaderThread::Guarded(Step step) {
  try {
    return step();
  } catch (...) {
    callbackError_ = std::current_exception();
    return false;
  }
}

template <typename Step>
bool TDownloaderThread::Timed(Step step) {
  const int64_t start = SteadyMs();
  const bool result = step();
  stall_.Held(SteadyMs() - start);
  return result;
}

void TDownloaderThread::RethrowCallbackError() {
  if (callbackError_) {
    std::exception_ptr error = callbackError_;
    callbackError_ = nullptr;
    std::rethrow_exception(error);
  }
}

void TDownloaderThread::Run() {
  list_.clear();
  newTimestamp_ = 0;
  SetMeterLabelsVisible(true);
  buttonsEnabled_ = false;
  PublishButtons();
  SetStatus(StatusCode::kManifest);
  PublishStatus();

  requestUrl_ = TextCodec::Utf8(settings_.baseUrl) + "files.xml";
  Retry::Budget budget(retrySchedule_);
  while (true) {
    manifestText_.clear();
    Http::Handlers handlers;
    handlers.header = [this](std::string_view line) {
      return Guarded([&] { return HeaderLine(line); });
    };
    handlers.data = [this](const char* data, size_t size) {
      return Timed([&] { return Guarded([&] { return ManifestData(data, size); }); });
    };

    status_.SetSpeedText(Text());
    PublishStatus();
    sampleTime_ = clock_.now();
    manifestTooLarge_ = false;
    const Transfer::FailureFacts facts =
        PerformWatched(NewRequest(requestUrl_), std::move(handlers));
    // The session does not act on the status, but the first box that follows
    // (a parse error, a missing timestamp, the failure) says what the server
    // answered.
    NoteForNextMessage(facts.httpCode >= 400
                           ? TextCodec::Ascii("HTTP " + std::to_string(facts.httpCode))
                           : Text());
    RethrowCallbackError();
    // The manifest is no bzip2 stream: a busy server's page is never "used".
    const Retry::Verdict verdict =
        Retry::Judge({facts.outcome, facts.httpCode, false, true, DecodeStop::kNone});
    if (verdict == Retry::Verdict::Done) break;
    if (verdict != Retry::Verdict::Retry || !PrepareRetry(budget, StatusCode::kManifest, Text())) {
      FailureExit(facts);
      return;
    }
  }

  status_.SetStatusText(Text()).SetSpeedText(Text());
  SetMeterLabelsVisible(false);
  PublishStatus();

  // A launcher that trusts keys lets no byte of an unsigned or wrongly signed
  // manifest reach the reader.
  const bool signedOnly = settings_.trustedKeys.Active();
  std::string_view manifestBytes = manifestText_;
  if (signedOnly) {
    const ReleaseSignature::Check check =
        ReleaseSignature::Verify(manifestText_, settings_.trustedKeys.keys);
    if (check.verdict != ReleaseSignature::Verdict::Valid) {
      RefuseRelease(LanguageTexts::kNotSigned);
      return;
    }
    manifestBytes = manifestBytes.substr(0, check.signedLength);
  }
  Result<Manifest> read = ManifestReader::Read(manifestBytes, signedOnly);
  if (!read) throw SessionError(read.message());
  Manifest manifest = std::move(read).value();
  newTimestamp_ = manifest.newTimestamp;
  if (signedOnly && manifest.withoutSha256 > 0) {
    RefuseRelease(LanguageTexts::kNotSigned);
    return;
  }
  // A signed release older than the one applied last is an old one replayed.
  if (signedOnly && ManifestReader::IsNewer(storedTimestamp_, newTimestamp_)) {
    RefuseRelease(LanguageTexts::kOlderRelease);
    return;
  }
  if (manifest.self) {
    switch (SelfUpdateStep(*manifest.self)) {
      case SelfUpdateResult::Ending:
        list_.clear();
        return;
      case SelfUpdateResult::Failed:
        FinishSession();
        return;
      case SelfUpdateResult::UpToDate:
        break;
    }
  }
  list_ = std::move(manifest.entries);
  // Every file the manifest names, for the clean-up after a successful phase.
  std::vector<Text> named;
  named.reserve(list_.size() + 2);
  for (const File& f : list_) named.push_back(f.path);
  if (manifest.self) {
    named.push_back(manifest.self->path);
    named.push_back(manifest.self->path + u".new");
  }
  const std::set<std::filesystem::path> current = Downloads::CurrentFiles(env_.root, named);
  named.clear();

  const bool newer = ManifestReader::IsNewer(newTimestamp_, storedTimestamp_);
  const bool fullCheck = settings_.forceFullCheck || newer;
  if (fullCheck && settings_.backup) {
    const std::filesystem::path backup = env_.root.empty() ? "backup" : env_.root / "backup";
    std::error_code ignored;
    std::filesystem::remove_all(backup, ignored);
    std::filesystem::create_directory(backup, ignored);
  }
  CheckFiles(fullCheck);
  WorkListOps::PartitionBySize(list_);
  const bool downloaded = DownloadFiles();
  // What interrupted runs left (partial files, resume records) would stay
  // forever; after a successful phase every entry is complete.
  if (downloaded) Downloads::RemoveStaleParts(env_.root, current);
  if (downloaded && ManifestReader::IsNewer(newTimestamp_, storedTimestamp_)) {
    const std::filesystem::path dataDat = DataDatPath(env_.launcherFolder, settings_.gamePath);
    // data.dat lives beside the game program, whose folder may not exist yet
    // when nothing had to be downloaded.
    if (IsConfinedPath(settings_.gamePath)) {
      std::error_code ignored;
      std::filesystem::create_directories(dataDat.parent_path(), ignored);
    }
    if (const Result<void> written = WriteDataDat(dataDat, newTimestamp_); !written) {
      throw SessionError("data.dat could not be written: " + written.message());
    }
    storedTimestamp_ = newTimestamp_;
  }
  FinishSession();
}

void TDownloaderThread::FailureExit(const Transfer::FailureFacts& facts) {
  if (settings_.lblStatus != nullptr) settings_.lblStatus->SetTag(StatusCode::kFailed);
  // Says which address failed and why, rather than an empty box.
  const std::string text = manifestTooLarge_
                               ? requestUrl_ + "\nThe update list is larger than " +
                                     std::to_string(ManifestReader::kMaxManifestBytes) +
                                     " bytes (64 MiB), the most the launcher reads."
                               : Transfer::FailureText(requestUrl_, facts, limits_);
  ShowMessage(TextCodec::FromUtf8Lossy(text), Ascii("Unable to download..."), MsgIcon::Error);
  SetStatus(StatusCode::kFailed);
  PublishStatus();
  FinishSession();
}

Text TDownloaderThread::LanguageText(int index) const {
  Text text = settings_.languageStrings != nullptr ? settings_.languageStrings->Get(index) : Text();
  return text.empty() ? LanguageTexts::BuiltIn(0, index) : text;
}

void TDownloaderThread::RefuseRelease(int text) {
  list_.clear();
  if (settings_.lblStatus != nullptr) settings_.lblStatus->SetTag(StatusCode::kFailed);
  ShowMessage(LanguageText(text), Ascii("Error"), MsgIcon::Error);
  SetStatus(StatusCode::kFailed);
  PublishStatus();
  FinishSession();
}

void TDownloaderThread::FinishSession() {
  SetMeterLabelsVisible(false);
  status_.SetFileMax(1).SetFilePosition(1).SetTotalMax(1).SetTotalPosition(1);
  status_.SetDownloadText(Text()).SetSpeedText(Text());
  PublishStatus();
  Synchronize([this] {
    if (TaskbarView* bar = taskbar_.load()) bar->SetProgressState(TaskbarState::NoProgress);
  });
  buttonsEnabled_ = true;
  PublishButtons();
  list_.clear();
}

void TDownloaderThread::CheckFiles(bool fullCheck) {
  if (Terminated()) return;
  WorkListOps::PartitionCritical(list_);
  SetStatus(StatusCode::kChecking);
  status_.SetTotalMax(static_cast<int64_t>(list_.size())).SetTotalPosition(0);
  PublishStatus();
  WorkListOps::AppendSentinel(list_);
  Checker::RunPool(list_, fullCheck, settings_.total_progress, env_.root, env_.checkerThreads);
  bytesTotal_ = WorkListOps::CloseWorkList(list_);
  status_.SetStatusText(Text());
  PublishStatus();
}

std::optional<std::filesystem::path> TDownloaderThread::LauncherOutputFor(const File& first) const {
  if (first.path != env_.launcherName) return std::nullopt;
  std::filesystem::path output = Paths::Local(env_.root, first.path);
  output += ".new";
  return output;
}

void TDownloaderThread::BeginDownloadPhase(std::optional<std::filesystem::path> firstOutput) {
  bytesReceived_ = 0;
  sampleBytes_ = 0;
  decoder_.Begin(&list_, 0, env_.root, this);
  decoder_.SetFirstOutput(std::move(firstOutput));
  decoder_.SetExecutablePath(settings_.gamePath);
  status_.SetTotalPosition(0).SetTotalMax(bytesTotal_);
  PublishStatus();
  sampleTime_ = clock_.now();
}

void TDownloaderThread::SetDownloadFailed() {
  SetStatus(StatusCode::kFailed);
  PublishStatus();
}

bool TDownloaderThread::FailDownloadPhase(const Transfer::FailureFacts* facts) {
  // A decoder that found damage dropped its file already; what is still open
  // was only cut off, and its whole blocks can be continued later.
  decoder_.Abort(StreamDecoder::Part::kKeep);
  if (settings_.lblStatus != nullptr) settings_.lblStatus->SetTag(StatusCode::kFailed);
  size_t at = decoder_.Current();
  // Past the last stream (extra bytes at the end) the box names the last entry.
  if (at < list_.size() && WorkListOps::IsSentinel(list_[at]) && at > 0) --at;
  Text text = at < list_.size() ? list_[at].path : Text();
  if (facts != nullptr) {
    text += u"\n" + TextCodec::FromUtf8Lossy(Transfer::FailureText(requestUrl_, *facts, limits_));
  }
  ShowMessage(text, Ascii("Unable to download..."), MsgIcon::Error);
  SetDownloadFailed();
  return false;
}

TDownloaderThread::Outcome TDownloaderThread::RunDownload(const Http::Request& request,
                                                          size_t until) {
  Http::Handlers handlers;
  if (range_) {
    handlers.header = [this](std::string_view line) {
      RangeHeaderLine(line);
      return true;
    };
    handlers.answer = [this](long status) {
      range_->status = status;
      return true;
    };
  }
  handlers.data = [this](const char* data, size_t size) {
    return Timed([&] { return Guarded([&] { return DownloadData(data, size); }); });
  };
  Outcome out;
  answerBytes_ = 0;
  out.facts = PerformWatched(request, std::move(handlers));
  RethrowCallbackError();
  // Blocks may still be in the decoder's pool: what the transfer brought
  // counts once they are out. Damage found there stops it like a callback would.
  if (!Decoded(decoder_.Settle())) {
    out.facts.outcome = Http::Outcome::Stopped;
    out.facts.stalled = false;
  }
  RethrowCallbackError();
  Retry::Attempt attempt;
  attempt.outcome = out.facts.outcome;
  attempt.httpCode = out.facts.httpCode;
  attempt.bodyUsed = answerBytes_ > 0;
  attempt.complete = decoder_.Current() >= until;
  attempt.decoderStop = decoder_.LastStop();
  out.verdict = Retry::Judge(attempt);
  return out;
}

TDownloaderThread::Outcome TDownloaderThread::RunSharedDownload(const std::string& url) {
  requestUrl_ = url;
  const size_t until = decoder_.Current() + 1;
  const Text path = list_[decoder_.Current()].path;
  Retry::Budget budget(retrySchedule_);
  while (true) {
    Outcome out = RunDownload(NewRequest(requestUrl_), until);
    if (out.verdict != Retry::Verdict::Retry ||
        !PrepareRetry(budget, StatusCode::kDownloading, path)) {
      return out;
    }
  }
}

bool TDownloaderThread::PrepareRetry(Retry::Budget& budget, int32_t resumeCode,
                                     const Text& resumePath) {
  const std::optional<int64_t> delay = budget.Next(decoder_.Current());
  if (!delay || Terminated()) return false;
  // The entry in progress starts again from its first byte.
  bytesReceived_ -= static_cast<int64_t>(decoder_.StreamBytesIn());
  if (!Decoded(decoder_.RestartCurrent())) return false;
  if (!WaitBeforeRetry(*delay, budget)) return false;
  SetStatus(resumeCode, resumePath);
  status_.SetSpeedText(Text());
  if (bytesReceived_ > 0) {
    status_.SetTotalPosition(bytesReceived_).SetFilePosition(0);
  }
  PublishStatus();
  sampleTime_ = clock_.now();
  sampleBytes_ = bytesReceived_;
  return true;
}

bool TDownloaderThread::WaitBeforeRetry(int64_t delayMs, const Retry::Budget& budget) {
  // Real time, not the session clock: a test's clock need not move.
  using namespace std::chrono;
  const auto end = steady_clock::now() + milliseconds(delayMs);
  int64_t shown = -1;
  while (!Terminated()) {
    const int64_t left = duration_cast<milliseconds>(end - steady_clock::now()).count();
    if (left <= 0) return true;
    // The line counts down in whole seconds.
    const int64_t seconds = (left + 999) / 1000;
    if (seconds != shown) {
      shown = seconds;
      SetStatus(StatusCode::kRetrying, Text(), {seconds, budget.Used(), budget.Tries()});
      status_.SetSpeedText(Text());
      PublishStatus();
    }
    std::this_thread::sleep_for(milliseconds(std::min<int64_t>(left, 50)));
  }
  return false;
}

bool TDownloaderThread::CheckFreeSpace() {
  const uint64_t needed = WorkListOps::BytesToWrite(list_);
  const std::optional<uint64_t> free = FileIo::FreeSpace(env_.root);
  if (!free || *free >= needed) return true;
  if (settings_.lblStatus != nullptr) settings_.lblStatus->SetTag(StatusCode::kFailed);
  ShowMessage(RenderStatusText(StringId::Get(settings_.languageStrings, StringId::kNoSpace),
                               Transfer::SizeText(needed - *free)),
              Ascii("Error"), MsgIcon::Error);
  SetDownloadFailed();
  return false;
}

bool TDownloaderThread::DownloadFiles() {
  // What the files will take must fit before anything is fetched.
  if (!list_.empty() && !CheckFreeSpace()) return false;
  if (!Downloads::CreateEntryDirectories(list_, env_.root)) {
    // Nothing may be written into a folder that could not be made.
    SetDownloadFailed();
    return false;
  }
  if (list_.empty()) {
    SetStatus(StatusCode::kUpToDate);
    PublishStatus();
    return true;
  }
  if (IsConfinedPath(settings_.gamePath)) {
    std::error_code error;
    const std::filesystem::path game = env_.launcherFolder / LocalPath(settings_.gamePath);
    std::filesystem::create_directories(game.parent_path(), error);
    if (error) ShowMessage(Ascii("Nie utworzono dla run_custom"), Text(), MsgIcon::Error);
  }
  Synchronize([this] {
    if (TaskbarView* bar = taskbar_.load()) bar->SetProgressState(TaskbarState::Normal);
  });
  BeginDownloadPhase(LauncherOutputFor(list_.front()));

  // Big entries first, one GET each on a handle of its own. Each goes on from
  // the whole blocks an earlier attempt kept, when the server sends that part.
  Retry::Budget budget(retrySchedule_);
  decoder_.SetResumable(true);
  while (!decoder_.AtSentinel() && list_[decoder_.Current()].size > WorkListOps::kBigEntrySize) {
    const size_t before = decoder_.Current();
    // The file is opened before the request: its kept blocks say what to ask for.
    if (bytesReceived_ == 0 && !decoder_.HasOpenFile() && !OpenFirstEntry()) {
      return FailDownloadPhase();
    }
    range_.reset();
    requestUrl_ = Downloads::BigEntryUrl(settings_.baseUrl, list_[before].path);
    Http::Request request = NewRequest(requestUrl_);
    if (const std::optional<uint64_t> from = decoder_.KeptFrom()) {
      range_ = RangeAsk{*from};
      request.rangeFrom = static_cast<int64_t>(*from);
    }
    const Outcome out = RunDownload(request, before + 1);
    // An answer without a body (a bare 416) is judged now.
    const bool refused =
        range_ && (range_->refused || (!range_->answered && RangeAnswerOf(out.facts.httpCode) ==
                                                                Transfer::RangeAnswer::kRefused));
    range_.reset();
    if (refused) {
      // The server will not send the part: the file starts from zero, and
      // asking again costs no try.
      if (!Decoded(decoder_.DropKept())) return FailDownloadPhase();
      continue;
    }
    if (out.verdict == Retry::Verdict::Done) continue;
    // An answer without one whole stream is asked for again only a few times.
    if (out.verdict == Retry::Verdict::Retry &&
        PrepareRetry(budget, StatusCode::kDownloading, list_[before].path)) {
      continue;
    }
    // A box about the stream was shown already when the decoder stopped it.
    return out.facts.outcome == Http::Outcome::Stopped ? FailDownloadPhase()
                                                       : FailDownloadPhase(&out.facts);
  }

  decoder_.SetResumable(false);

  // Then the rest in batches of about 20 MiB (at most 5,000 names and 1 MiB of
  // body each) through download.php.
  requestUrl_ = TextCodec::Utf8(settings_.baseUrl) + "download.php";
  const size_t sentinel = list_.size() - 1;
  size_t index = decoder_.Current();
  Text lastRetryPath;
  while (index < sentinel) {
    Downloads::Batch batch = Downloads::NextBatch(list_, index, sentinel);
    postBody_ = std::move(batch.body);
    const Outcome out = RunDownload(NewRequest(requestUrl_, &postBody_), batch.end);
    const size_t at = decoder_.Current();
    switch (out.verdict) {
      case Retry::Verdict::Done:
        index = batch.end;
        continue;
      case Retry::Verdict::WrongBody:
        // An error page where a stream must begin gets one retry from that entry.
        if (at < sentinel && list_[at].path != lastRetryPath) {
          lastRetryPath = list_[at].path;
          index = at;
          continue;
        }
        return FailDownloadPhase();
      case Retry::Verdict::Retry:
        // A batch cut off on the way goes on from the entry it stood at; the
        // files before it are installed already.
        if (at < sentinel && PrepareRetry(budget, StatusCode::kDownloading, list_[at].path)) {
          index = at;
          continue;
        }
        return FailDownloadPhase(&out.facts);
      case Retry::Verdict::Fail:
        break;
    }
    return out.facts.outcome == Http::Outcome::Stopped ? FailDownloadPhase()
                                                       : FailDownloadPhase(&out.facts);
  }
  // Every requested file must have arrived whole and matched its digest.
  if (!decoder_.AtSentinel()) return FailDownloadPhase();
  if (decoder_.Mismatches() > 0) {
    decoder_.Abort();
    SetDownloadFailed();
    return false;
  }
  SetStatus(StatusCode::kDone);
  PublishStatus();
  return true;
}

bool TDownloaderThread::Decoded(const DecodeResult& result) {
  if (result.stop() == DecodeStop::kDecoderLost) throw SessionError(kDecoderRestartFailedText);
  if (const std::optional<DecoderBox>& box = result.box()) {
    ShowMessage(box->text, box->caption, box->icon);
  }
  return result.ok();
}

void TDownloaderThread::EntryMismatched(const File& /*entry*/, const DecoderBox& box) {
  ShowMessage(box.text, box.caption, box.icon);
}

void TDownloaderThread::EntryOpened(const File& entry) {
  SetStatus(StatusCode::kDownloading, entry.path);
  status_.SetFilePosition(0).SetFileMax(entry.size);
}

void TDownloaderThread::DownloadMeter() {
  status_.SetTotalPosition(bytesReceived_)
      .SetFilePosition(static_cast<int64_t>(decoder_.StreamBytesIn()))
      .SetDownloadText(Transfer::DownloadMeterText(bytesReceived_, bytesTotal_));
  nowTime_ = clock_.now();
  if (nowTime_ - sampleTime_ > ticksPerSecond_) {
    const double seconds =
        static_cast<double>(nowTime_ - sampleTime_) / static_cast<double>(ticksPerSecond_);
    status_.SetSpeedText(
        Transfer::SpeedText(static_cast<double>(bytesReceived_ - sampleBytes_) / seconds));
    sampleTime_ = nowTime_;
    sampleBytes_ = bytesReceived_;
  }
  PublishStatus();
}

bool TDownloaderThread::HeaderLine(std::string_view line) {
  if (const auto length = Transfer::ContentLength(line)) {
    // An announced size past the bound ends the transfer before its body.
    if (*length > static_cast<int64_t>(ManifestReader::kMaxManifestBytes)) {
      manifestTooLarge_ = true;
      return false;
    }
    manifestMax_ = *length;
    status_.SetFilePosition(0).SetFileMax(*length).SetTotalPosition(0).SetTotalMax(*length);
    PublishStatus();
  }
  return true;
}

bool TDownloaderThread::ManifestData(const char* data, size_t size) {
  if (size > ManifestReader::kMaxManifestBytes - manifestText_.size()) {
    manifestTooLarge_ = true;
    return false;
  }
  manifestText_.append(data, size);
  const auto len = static_cast<int64_t>(manifestText_.size());
  status_.SetDownloadText(Transfer::ManifestMeterText(len, manifestMax_))
      .SetFilePosition(len)
      .SetTotalPosition(len);
  nowTime_ = clock_.now();
  if (nowTime_ > sampleTime_) {
    const double seconds =
        static_cast<double>(nowTime_ - sampleTime_) / static_cast<double>(ticksPerSecond_);
    status_.SetSpeedText(Transfer::SpeedText(static_cast<double>(len) / seconds));
  }
  PublishStatus();
  return true;
}

bool TDownloaderThread::OpenFirstEntry() {
  if (!Decoded(decoder_.OpenFirst())) return false;
  const File& entry = list_[decoder_.Current()];
  SetMeterLabelsVisible(true);
  SetStatus(StatusCode::kDownloading, entry.path);
  status_.SetFilePosition(0).SetFileMax(entry.size).SetSpeedText(Text());
  PublishStatus();
  sampleBytes_ = 0;
  return true;
}

Transfer::RangeAnswer TDownloaderThread::RangeAnswerOf(long httpCode) const {
  return Transfer::JudgeRange(httpCode, range_->contentRange.value_or(std::string()), range_->from);
}

void TDownloaderThread::RangeHeaderLine(std::string_view line) {
  // A status line starts the header of an answer (an interim one may come
  // before the real one): only the last answer's value counts.
  if (line.substr(0, 5) == "HTTP/") {
    range_->contentRange.reset();
    return;
  }
  const size_t colon = line.find(':');
  if (range_->contentRange || colon == std::string_view::npos ||
      !SameLetters(line.substr(0, colon), "content-range")) {
    return;
  }
  range_->contentRange = std::string(line.substr(colon + 1));
}

bool TDownloaderThread::TakeRangeAnswer(long httpCode) {
  range_->answered = true;
  switch (RangeAnswerOf(httpCode)) {
    case Transfer::RangeAnswer::kRest: {
      // The kept bytes count as received from here on.
      decoder_.ContinueKept();
      const auto kept = static_cast<int64_t>(range_->from);
      bytesReceived_ += kept;
      sampleBytes_ += kept;
      return true;
    }
    case Transfer::RangeAnswer::kWhole:
      // The whole file came instead: it starts from zero with this answer.
      return Decoded(decoder_.DropKept());
    case Transfer::RangeAnswer::kRefused:
      range_->refused = true;
      return false;
    case Transfer::RangeAnswer::kOther:
      break;
  }
  return true;
}

bool TDownloaderThread::DownloadData(const char* data, size_t size) {
  if (range_ && !range_->answered && !TakeRangeAnswer(range_->status)) return false;
  if (bytesReceived_ == 0 && !decoder_.HasOpenFile() && !OpenFirstEntry()) return false;
  const StreamDecoder::FeedResult fed = decoder_.Feed(data, size);
  if (!fed.ok) {
    Decoded(fed.result);
    bytesReceived_ += static_cast<int64_t>(fed.used);
    answerBytes_ += static_cast<int64_t>(fed.used);
    return false;
  }
  bytesReceived_ += static_cast<int64_t>(size);
  answerBytes_ += static_cast<int64_t>(size);
  DownloadMeter();
  return true;
}

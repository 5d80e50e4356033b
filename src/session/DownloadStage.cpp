// The download stage of the session: big entries one GET each (continued
// from their kept blocks), then the rest in batches through download.php.
#include "session/DownloadStage.h"

#include <algorithm>
#include <system_error>

#include "platform/FileIo.h"
#include "platform/MessageBox.h"
#include "session/Downloads.h"
#include "session/Paths.h"
#include "session/SessionError.h"
#include "session/Settings.h"
#include "session/Utf8.h"

namespace {
// A server that takes no batch (static hosting, a CDN) answers 404 or 405;
// update-server answers 404 for a batch with any name it does not have.
bool RefusesBatch(long httpCode) { return httpCode == 404 || httpCode == 405; }
}  // namespace

DownloadStage::DownloadStage(SessionView& view, SessionLink& link, ServerList& servers,
                             const DownloadSettings& settings,
                             const SessionEnvironment& environment, SessionClock clock,
                             Retry::Schedule schedule)
    : view_(view),
      link_(link),
      servers_(servers),
      settings_(settings),
      env_(environment),
      clock_(std::move(clock)),
      schedule_(std::move(schedule)) {}

DownloadStage::~DownloadStage() = default;

SessionOutcome DownloadStage::Run() {
  // What the files will take must fit before anything is fetched.
  if (!list_.empty() && !CheckFreeSpace()) return SessionOutcome::Failed;
  // Nothing may be written into a folder that could not be made (a box said which).
  if (!Downloads::CreateEntryDirectories(list_, env_.root)) return view_.Failed();
  if (list_.empty()) {
    view_.SetStatus(StatusCode::kUpToDate);
    view_.PublishStatus();
    return SessionOutcome::UpToDate;
  }
  if (IsConfinedPath(settings_.gamePath)) {
    std::error_code error;
    const std::filesystem::path game = env_.launcherFolder / LocalPath(settings_.gamePath);
    std::filesystem::create_directories(game.parent_path(), error);
    if (error)
      ShowMessage(TextCodec::Ascii("Nie utworzono dla run_custom"), Text(), MsgIcon::Error);
  }
  view_.SetTaskbarState(TaskbarState::Normal);
  BeginPhase(LauncherOutputFor(list_.front()));
  if (const SessionOutcome routed = BringByRoutes(); routed != SessionOutcome::Installed) {
    return routed;
  }
  while (true) {
    const SessionOutcome phase = RunPhase();
    // A file whose bytes did not match (a stale copy on a mirror) is asked
    // for at the next server; "Hashes mismatch!" only when none has them.
    if (phase == SessionOutcome::Installed && heldMismatches_.empty()) break;
    if (phase != SessionOutcome::Installed || !MoveMismatchedToNextServer()) {
      ShowHeldMismatches();
      if (phase != SessionOutcome::Installed) return phase;
      decoder_.Abort();
      return view_.Failed();
    }
  }
  holdMismatches_ = false;
  view_.SetStatus(StatusCode::kDone);
  view_.PublishStatus();
  return SessionOutcome::Installed;
}

SessionOutcome DownloadStage::RunPhase() {
  // With another server left, a mismatch's box waits until no server has
  // the right bytes.
  holdMismatches_ = servers_.HasNext();
  Retry::Budget budget(schedule_);
  if (const SessionOutcome big = DownloadBigEntries(budget); big != SessionOutcome::Installed) {
    return big;
  }
  if (const SessionOutcome rest = DownloadBatches(budget); rest != SessionOutcome::Installed) {
    return rest;
  }
  // Every requested file must have arrived whole and matched its digest.
  if (!decoder_.AtSentinel()) return FailPhase(std::string());
  if (decoder_.Mismatches() > 0 && heldMismatches_.empty()) {
    decoder_.Abort();
    return view_.Failed();
  }
  return SessionOutcome::Installed;
}

void DownloadStage::ShowHeldMismatches() {
  holdMismatches_ = false;
  for (const auto& [index, box] : heldMismatches_) view_.Show(box.text, box.caption, box.icon);
  heldMismatches_.clear();
}

bool DownloadStage::MoveMismatchedToNextServer() {
  if (!nextServer_ || view_.Stopping() || !nextServer_()) return false;
  // A phase of their own over just those entries, from the start.
  WorkList again;
  int64_t bytes = 0;
  for (const auto& [index, box] : heldMismatches_) {
    again.push_back(list_[index]);
    bytes += list_[index].size;
  }
  again.push_back(WorkListOps::Sentinel());
  heldMismatches_.clear();
  list_ = std::move(again);
  bytesTotal_ = bytes;
  BeginPhase(std::nullopt);
  return true;
}

SessionOutcome DownloadStage::DownloadBigEntries(Retry::Budget& budget) {
  // Big entries first, one GET each on a handle of its own. Each goes on from
  // the whole blocks an earlier attempt kept, when the server sends that part.
  decoder_.SetResumable(true);
  while (!decoder_.AtSentinel() && list_[decoder_.Current()].size > WorkListOps::kBigEntrySize) {
    if (const SessionOutcome got = GetEntry(budget); got != SessionOutcome::Installed) return got;
  }
  decoder_.SetResumable(false);
  return SessionOutcome::Installed;
}

SessionOutcome DownloadStage::GetEntry(Retry::Budget& budget) {
  const size_t index = decoder_.Current();
  while (true) {
    const std::string url = Downloads::EntryUrl(servers_.Current(), ToUtf8(list_[index].path),
                                                Downloads::Slashes::kBetweenSegments);
    // The file is opened before the request: its kept blocks say what to ask for.
    if (FirstEntryWaits() && !OpenFirstEntry()) return FailPhase(url);
    range_.reset();
    Http::Request request = link_.NewRequest(url);
    if (const std::optional<uint64_t> from = decoder_.KeptFrom()) {
      range_.emplace(*from);
      request.rangeFrom = static_cast<int64_t>(*from);
    }
    const Judged out = RunDownload(request, index + 1);
    const bool refused = range_ && range_->Refused(out.facts.httpCode);
    range_.reset();
    if (view_.Stopping()) return Cancelled();
    if (refused) {
      // The server will not send the part: the file starts from zero, and
      // asking again costs no try.
      if (!Decoded(decoder_.DropKept())) return FailPhase(url);
      continue;
    }
    if (out.verdict == Retry::Verdict::Done) return SessionOutcome::Installed;
    // An answer without one whole stream is asked for again only a few times.
    if (out.verdict == Retry::Verdict::Retry &&
        PrepareRetry(budget, StatusCode::kDownloading, list_[index].path)) {
      continue;
    }
    if (MoveToNextServer(out, budget)) continue;
    return FailPhase(url, out);
  }
}

SessionOutcome DownloadStage::DownloadBatches(Retry::Budget& budget) {
  // The rest in batches of about 20 MiB (at most 5,000 names and 1 MiB of
  // body each) through download.php.
  const size_t sentinel = list_.size() - 1;
  size_t index = decoder_.Current();
  Text lastRetryPath;
  while (index < sentinel) {
    const std::string url = servers_.Current() + "download.php";
    Downloads::Batch batch = Downloads::NextBatch(list_, index, sentinel);
    postBody_ = std::move(batch.body);
    const Judged out = RunDownload(link_.NewRequest(url, &postBody_), batch.end);
    if (view_.Stopping()) return Cancelled();
    const size_t at = decoder_.Current();
    if (at == index && RefusesBatch(out.facts.httpCode)) {
      // No download.php there (static hosting), or a name it does not have,
      // and the answer does not say which: the batch's files come one GET
      // each, so a missing one is named.
      if (!Decoded(decoder_.RestartCurrent())) return FailPhase(url);
      while (decoder_.Current() < batch.end) {
        if (const SessionOutcome got = GetEntry(budget); got != SessionOutcome::Installed) {
          return got;
        }
      }
      index = batch.end;
      continue;
    }
    switch (out.verdict) {
      case Retry::Verdict::Done:
        index = batch.end;
        continue;
      case Retry::Verdict::WrongBody:
        // An error page where a stream must begin gets one retry from that
        // entry, after the same wait as any other.
        if (at < sentinel && list_[at].path != lastRetryPath &&
            PrepareRetry(budget, StatusCode::kDownloading, list_[at].path)) {
          lastRetryPath = list_[at].path;
          index = at;
          continue;
        }
        break;
      case Retry::Verdict::Retry:
        // A batch cut off on the way goes on from the entry it stood at; the
        // files before it are installed already.
        if (at < sentinel && PrepareRetry(budget, StatusCode::kDownloading, list_[at].path)) {
          index = at;
          continue;
        }
        break;
      case Retry::Verdict::Fail:
        break;
    }
    if (at < sentinel && MoveToNextServer(out, budget)) {
      index = at;
      continue;
    }
    return FailPhase(url, out);
  }
  return SessionOutcome::Installed;
}

bool DownloadStage::MoveToNextServer(const Judged& out, Retry::Budget& budget) {
  // Only the server's own failures: no connection, a stall, a short answer,
  // an error status. Damage the decoder found was shown already.
  const bool serverFailed =
      out.facts.outcome != Http::Outcome::Stopped || out.facts.httpCode >= 400;
  if (!serverFailed || !nextServer_ || view_.Stopping() || !nextServer_()) return false;
  // The entry in progress starts again at the next server with a full count.
  bytesReceived_ -= static_cast<int64_t>(decoder_.StreamBytesIn());
  if (!Decoded(decoder_.RestartCurrent())) return false;
  budget = Retry::Budget(schedule_);
  // The status line keeps naming the new server until the next file opens.
  view_.Status().SetTotalPosition(bytesReceived_).SetFilePosition(0).SetSpeedText(Text());
  view_.PublishStatus();
  sampleTime_ = clock_.now();
  sampleBytes_ = bytesReceived_;
  return true;
}

SessionOutcome DownloadStage::BringByRoutes() {
  bool brought = false;
  for (size_t i = 0; i < list_.size() && !WorkListOps::IsSentinel(list_[i]); ++i) {
    // An entry named like the launcher arrives under its ".new" name, which
    // only the decoder writes.
    if (LauncherOutputFor(list_[i])) continue;
    for (const std::unique_ptr<EntryRoute>& route : routes_) {
      const EntryRoute::Brought got = route->Bring(*this, i);
      if (got == EntryRoute::Brought::kCancelled || view_.Stopping()) return Cancelled();
      if (got == EntryRoute::Brought::kEnded) return SessionOutcome::Failed;
      if (got == EntryRoute::Brought::kDone) {
        list_[i].size = WorkListOps::kDoneSize;
        brought = true;
        break;
      }
    }
  }
  if (brought) {
    // The decoder walks what is left; the meters go on counting.
    list_.erase(std::remove_if(list_.begin(), list_.end(),
                               [](const File& f) {
                                 return f.size == WorkListOps::kDoneSize && !f.path.empty();
                               }),
                list_.end());
    decoder_.Begin(&list_, 0, env_.root, this);
    decoder_.SetFirstOutput(LauncherOutputFor(list_.front()));
  }
  decoderBase_ = bytesReceived_;
  return SessionOutcome::Installed;
}

bool DownloadStage::NextServer() { return nextServer_ && !view_.Stopping() && nextServer_(); }

void DownloadStage::RouteBegins(const File& entry) {
  routeEntrySize_ = entry.size;
  routeShare_ = entry.size;
  routeFetched_ = 0;
  view_.SetMeterLabelsVisible(true);
  view_.SetStatus(StatusCode::kDownloading, entry.path);
  view_.Status().SetFilePosition(0).SetFileMax(entry.size).SetSpeedText(Text());
  view_.PublishStatus();
  sampleTime_ = clock_.now();
  sampleBytes_ = bytesReceived_;
}

void DownloadStage::RouteExpects(int64_t bytes) {
  bytesTotal_ += bytes - routeShare_;
  routeShare_ = bytes;
  view_.Status().SetTotalMax(bytesTotal_).SetFileMax(routeFetched_ + bytes);
  Meter(routeFetched_);
}

void DownloadStage::RouteFetched(int64_t bytes) {
  bytesReceived_ += bytes;
  routeFetched_ += bytes;
  if (bytes <= routeShare_) {
    routeShare_ -= bytes;
  } else {
    // More than the plan said (a server's extra bytes): the total grows with it.
    bytesTotal_ += bytes - routeShare_;
    routeShare_ = 0;
    view_.Status().SetTotalMax(bytesTotal_).SetFileMax(routeFetched_);
  }
  Meter(routeFetched_);
}

void DownloadStage::RouteEnds(bool brought) {
  // What was expected but not fetched goes; an entry left to the decoder
  // counts its whole .bz2 again.
  bytesTotal_ -= routeShare_;
  if (!brought) bytesTotal_ += routeEntrySize_;
  routeShare_ = 0;
  view_.Status().SetTotalMax(bytesTotal_).SetTotalPosition(bytesReceived_);
  view_.PublishStatus();
}

SessionOutcome DownloadStage::RouteFailed(const File& entry, const std::string& url,
                                          const Transfer::FailureFacts* facts) {
  if (view_.Stopping()) return Cancelled();
  Text text = entry.path;
  if (facts != nullptr) {
    text += u"\n" + TextCodec::FromUtf8Lossy(Transfer::FailureText(url, *facts, link_.Limits()));
  }
  return view_.Failed(text, TextCodec::Ascii("Unable to download..."));
}

SessionOutcome DownloadStage::Cancelled() {
  decoder_.Abort(StreamDecoder::Part::kKeep);
  return SessionOutcome::Cancelled;
}

std::optional<std::filesystem::path> DownloadStage::LauncherOutputFor(const File& first) const {
  if (first.path != env_.launcherName) return std::nullopt;
  std::filesystem::path output = Paths::Local(env_.root, first.path);
  output += ".new";
  return output;
}

void DownloadStage::BeginPhase(std::optional<std::filesystem::path> firstOutput) {
  bytesReceived_ = 0;
  decoderBase_ = 0;
  sampleBytes_ = 0;
  decoder_.Begin(&list_, 0, env_.root, this);
  decoder_.SetFirstOutput(std::move(firstOutput));
  decoder_.SetExecutablePath(settings_.gamePath);
  view_.Status().SetTotalPosition(0).SetTotalMax(bytesTotal_);
  view_.PublishStatus();
  sampleTime_ = clock_.now();
}

SessionOutcome DownloadStage::FailPhase(const std::string& url, const Judged& out) {
  // A failure on the way, or an error status, names the address and why; a
  // box about the stream was shown already when the decoder stopped it.
  const bool saysWhy = out.facts.outcome != Http::Outcome::Stopped || out.facts.httpCode >= 400;
  return FailPhase(url, saysWhy ? &out.facts : nullptr);
}

SessionOutcome DownloadStage::FailPhase(const std::string& url,
                                        const Transfer::FailureFacts* facts) {
  if (view_.Stopping()) return Cancelled();
  // A decoder that found damage dropped its file already; what is still open
  // was only cut off, and its whole blocks can be continued later.
  decoder_.Abort(StreamDecoder::Part::kKeep);
  size_t at = decoder_.Current();
  // Past the last stream (extra bytes at the end) the box names the last entry.
  if (at < list_.size() && WorkListOps::IsSentinel(list_[at]) && at > 0) --at;
  Text text = at < list_.size() ? list_[at].path : Text();
  if (facts != nullptr) {
    text += u"\n" + TextCodec::FromUtf8Lossy(Transfer::FailureText(url, *facts, link_.Limits()));
  }
  return view_.Failed(text, TextCodec::Ascii("Unable to download..."));
}

DownloadStage::Judged DownloadStage::RunDownload(const Http::Request& request, size_t until) {
  Http::Handlers handlers;
  if (range_) {
    handlers.header = [this](std::string_view line) {
      range_->HeaderLine(line);
      return true;
    };
    handlers.answer = [this](long status) {
      range_->Status(status);
      return true;
    };
  }
  handlers.data = [this](const char* data, size_t size) {
    return link_.Guarded([&] { return Data(data, size); });
  };
  Judged out;
  answerBytes_ = 0;
  out.facts = link_.Perform(request, std::move(handlers));
  link_.RethrowCallbackError();
  // Blocks may still be in the decoder's pool: what the transfer brought
  // counts once they are out. Damage found there stops it like a callback would.
  if (!Decoded(decoder_.Settle())) {
    out.facts.outcome = Http::Outcome::Stopped;
    out.facts.stalled = false;
  }
  link_.RethrowCallbackError();
  Retry::Attempt attempt;
  attempt.outcome = out.facts.outcome;
  attempt.httpCode = out.facts.httpCode;
  attempt.bodyUsed = answerBytes_ > 0;
  attempt.complete = decoder_.Current() >= until;
  attempt.decoderStop = decoder_.LastStop();
  out.verdict = Retry::Judge(attempt);
  return out;
}

DownloadStage::Judged DownloadStage::RunSharedDownload(const EntryAddress& addressAt) {
  const size_t until = decoder_.Current() + 1;
  const Text path = list_[decoder_.Current()].path;
  Retry::Budget budget(schedule_);
  Judged out;
  while (true) {
    holdMismatches_ = nextServer_ && servers_.HasNext();
    out = RunDownload(link_.NewRequest(addressAt(servers_.Current())), until);
    if (view_.Stopping()) break;
    if (out.verdict == Retry::Verdict::Retry &&
        PrepareRetry(budget, StatusCode::kDownloading, path)) {
      continue;
    }
    if (!heldMismatches_.empty()) {
      // A stale copy: the next server sends the whole file again.
      if (!nextServer_() || view_.Stopping()) break;
      heldMismatches_.clear();
      RestartPhase();
      budget = Retry::Budget(schedule_);
      continue;
    }
    if (out.verdict == Retry::Verdict::Done || !MoveToNextServer(out, budget)) break;
    // The server's line has been shown; the one file of the phase is named again.
    view_.SetStatus(StatusCode::kDownloading, path);
    view_.PublishStatus();
  }
  ShowHeldMismatches();
  return out;
}

void DownloadStage::RestartPhase() {
  decoder_.Begin(&list_, 0, env_.root, this);
  bytesReceived_ = 0;
  sampleBytes_ = 0;
  view_.Status().SetTotalPosition(0).SetFilePosition(0).SetSpeedText(Text());
  view_.PublishStatus();
  sampleTime_ = clock_.now();
}

bool DownloadStage::PrepareRetry(Retry::Budget& budget, int32_t resumeCode,
                                 const Text& resumePath) {
  const std::optional<int64_t> delay = budget.Next(decoder_.Current());
  if (!delay || view_.Stopping()) return false;
  // The entry in progress starts again from its first byte.
  bytesReceived_ -= static_cast<int64_t>(decoder_.StreamBytesIn());
  if (!Decoded(decoder_.RestartCurrent())) return false;
  if (!WaitBeforeRetry(view_, *delay, budget)) return false;
  view_.SetStatus(resumeCode, resumePath);
  view_.Status().SetSpeedText(Text());
  if (bytesReceived_ > 0) {
    view_.Status().SetTotalPosition(bytesReceived_).SetFilePosition(0);
  }
  view_.PublishStatus();
  sampleTime_ = clock_.now();
  sampleBytes_ = bytesReceived_;
  return true;
}

bool DownloadStage::CheckFreeSpace() {
  const uint64_t needed = WorkListOps::BytesToWrite(list_);
  const std::optional<uint64_t> free = FileIo::FreeSpace(env_.root);
  if (!free || *free >= needed) return true;
  view_.Failed(RenderStatusText(StringId::Get(settings_.languageStrings, StringId::kNoSpace),
                                Transfer::SizeText(needed - *free)),
               TextCodec::Ascii("Error"));
  return false;
}

bool DownloadStage::Decoded(const DecodeResult& result) {
  if (result.stop() == DecodeStop::kDecoderLost) throw SessionError(kDecoderRestartFailedText);
  if (const std::optional<DecoderBox>& box = result.box()) {
    view_.Show(box->text, box->caption, box->icon);
  }
  return result.ok();
}

void DownloadStage::EntryMismatched(const File& /*entry*/, const DecoderBox& box) {
  if (holdMismatches_) {
    heldMismatches_.emplace_back(decoder_.Current(), box);
    return;
  }
  view_.Show(box.text, box.caption, box.icon);
}

void DownloadStage::EntryOpened(const File& entry) {
  view_.SetStatus(StatusCode::kDownloading, entry.path);
  view_.Status().SetFilePosition(0).SetFileMax(entry.size);
}

void DownloadStage::Meter(int64_t filePosition) {
  view_.Status()
      .SetTotalPosition(bytesReceived_)
      .SetFilePosition(filePosition)
      .SetDownloadText(Transfer::DownloadMeterText(bytesReceived_, bytesTotal_));
  const int64_t now = clock_.now();
  if (now - sampleTime_ > clock_.ticksPerSecond) {
    const double seconds =
        static_cast<double>(now - sampleTime_) / static_cast<double>(clock_.ticksPerSecond);
    view_.Status().SetSpeedText(
        Transfer::SpeedText(static_cast<double>(bytesReceived_ - sampleBytes_) / seconds));
    sampleTime_ = now;
    sampleBytes_ = bytesReceived_;
  }
  view_.PublishStatus();
}

bool DownloadStage::OpenFirstEntry() {
  if (!Decoded(decoder_.OpenFirst())) return false;
  const File& entry = list_[decoder_.Current()];
  view_.SetMeterLabelsVisible(true);
  view_.SetStatus(StatusCode::kDownloading, entry.path);
  view_.Status().SetFilePosition(0).SetFileMax(entry.size).SetSpeedText(Text());
  view_.PublishStatus();
  sampleBytes_ = bytesReceived_;
  return true;
}

bool DownloadStage::TakeRangeAnswer() {
  switch (range_->TakeNow()) {
    case Transfer::RangeAnswer::kRest: {
      // The kept bytes count as received from here on.
      decoder_.ContinueKept();
      const auto kept = static_cast<int64_t>(range_->From());
      bytesReceived_ += kept;
      sampleBytes_ += kept;
      return true;
    }
    case Transfer::RangeAnswer::kWhole:
      // The whole file came instead: it starts from zero with this answer.
      return Decoded(decoder_.DropKept());
    case Transfer::RangeAnswer::kRefused:
      return false;
    case Transfer::RangeAnswer::kOther:
      break;
  }
  return true;
}

bool DownloadStage::Data(const char* data, size_t size) {
  if (range_ && !range_->Answered() && !TakeRangeAnswer()) return false;
  if (FirstEntryWaits() && !OpenFirstEntry()) return false;
  const StreamDecoder::FeedResult fed = decoder_.Feed(data, size);
  if (!fed.ok) {
    Decoded(fed.result);
    bytesReceived_ += static_cast<int64_t>(fed.used);
    answerBytes_ += static_cast<int64_t>(fed.used);
    return false;
  }
  bytesReceived_ += static_cast<int64_t>(size);
  answerBytes_ += static_cast<int64_t>(size);
  Meter(static_cast<int64_t>(decoder_.StreamBytesIn()));
  return true;
}

#include "session/DeltaRoute.h"

#include <string>
#include <system_error>

#include "session/DeltaTransfer.h"
#include "session/Downloads.h"
#include "session/Paths.h"
#include "session/Utf8.h"

namespace {

// The delta transfer's requests through the session's link, which watches for
// stalls and the player's cancel; the facts of the last one name a failure.
class LinkedHttp final : public HttpClient {
 public:
  explicit LinkedHttp(SessionLink& link) : link_(link) {}
  Http::Result Perform(const Http::Request& request, const Http::Handlers& handlers) override {
    last_ = link_.Perform(request, handlers);
    return Http::Result{last_.outcome, last_.httpCode, last_.detail};
  }
  const Transfer::FailureFacts& Last() const { return last_; }

 private:
  SessionLink& link_;
  Transfer::FailureFacts last_;
};

// The index's name already ends in ".bz2", which EntryUrl adds.
std::string IndexUrl(const std::string& base, const std::string& indexPath) {
  constexpr std::string_view kBz2 = ".bz2";
  return Downloads::EntryUrl(base,
                             std::string_view(indexPath).substr(0, indexPath.size() - kBz2.size()),
                             Downloads::Slashes::kBetweenSegments);
}

}  // namespace

bool DeltaRoute::Applies(const File& entry, const std::filesystem::path& target) {
  std::error_code error;
  return entry.delta && entry.rawSize >= 0 && std::filesystem::is_regular_file(target, error);
}

EntryRoute::Brought DeltaRoute::Bring(DownloadStage& stage, size_t index) {
  const File& entry = stage.List()[index];
  const std::filesystem::path target = Paths::Local(stage.Environment().root, entry.path);
  if (!Applies(entry, target)) return Brought::kNotTaken;
  // The reference engine (libbz2) decodes every stream whole: with it the
  // launcher fetches files as it always did.
  if (stage.Decoder().GetEngine() != DecoderEngine::kParallel) return Brought::kNotTaken;

  SessionView& view = stage.View();
  LinkedHttp http(stage.Link());
  uint64_t seen = 0;  // bytes of this attempt already counted
  Delta::Hooks hooks;
  hooks.request = [&stage](const std::string& url) { return stage.Link().NewRequest(url); };
  hooks.cancelled = [&view] { return view.Stopping(); };
  hooks.progress = [&](uint64_t fetched) {
    stage.RouteFetched(static_cast<int64_t>(fetched - seen));
    seen = fetched;
  };
  hooks.planned = [&stage](uint64_t toFetch) { stage.RouteExpects(static_cast<int64_t>(toFetch)); };

  Delta::Job job;
  job.entry = entry;
  job.target = target;
  job.oldCopy = target;
  job.oldChunks = entry.oldChunks;
  job.oldChunkParams = entry.oldChunkParams;
  job.executable = !stage.Settings().gamePath.empty() && entry.path == stage.Settings().gamePath;

  stage.RouteBegins(entry);
  Retry::Budget budget(stage.RetrySchedule());
  while (true) {
    const std::string& base = stage.Servers().Current();
    job.bz2Url =
        Downloads::EntryUrl(base, ToUtf8(entry.path), Downloads::Slashes::kBetweenSegments);
    job.indexUrl = IndexUrl(base, entry.delta->path);
    seen = 0;
    const Delta::Report report = Delta::Transfer(http, hooks).Run(job);
    switch (report.outcome) {
      case Delta::Outcome::Installed:
        stage.RouteEnds(true);
        return Brought::kDone;
      case Delta::Outcome::Refused:
        stage.RouteEnds(false);
        return Brought::kFailed;
      case Delta::Outcome::Cancelled:
        stage.RouteEnds(false);
        return Brought::kCancelled;
      case Delta::Outcome::Failed:
        // As a full disk in the decoder: the file with the system's error
        // number, then the failure line.
        stage.RouteEnds(false);
        view.Show(entry.path, TextCodec::Ascii(std::to_string(report.systemError)), MsgIcon::None);
        stage.RouteFailed(entry, job.bz2Url, nullptr);
        return Brought::kEnded;
      case Delta::Outcome::Dropped:
        break;
    }
    if (view.Stopping()) {
      stage.RouteEnds(false);
      return Brought::kCancelled;
    }
    // Cut off or busy: the whole chunks in the part file stay, and the next
    // try (here, at the next server, or at the next start) goes on after them.
    if (const std::optional<int64_t> delay = budget.Next(index)) {
      if (!WaitBeforeRetry(view, *delay, budget)) {
        stage.RouteEnds(false);
        return Brought::kCancelled;
      }
      view.SetStatus(StatusCode::kDownloading, entry.path);
      view.Status().SetSpeedText(Text());
      view.PublishStatus();
      continue;
    }
    if (stage.NextServer()) {
      budget = Retry::Budget(stage.RetrySchedule());
      view.SetStatus(StatusCode::kDownloading, entry.path);
      view.PublishStatus();
      continue;
    }
    stage.RouteEnds(false);
    stage.RouteFailed(entry, job.bz2Url, &http.Last());
    return Brought::kEnded;
  }
}

#pragma once
// The download stage of the session: what the check left in the work list is
// fetched and decoded into place. Big entries come one GET each (continued
// from their kept blocks), the rest in batches through download.php. The
// stage owns the decoder, the work list, the meters and the running
// transfer's state; it shows what happens through a SessionView and reaches
// the servers through a SessionLink and the session's ServerList.
//
// Other ways to bring one entry (a transfer of only the changed ranges of its
// stream) plug in as EntryRoutes, asked for each entry before the decoder's
// pass over the list: an entry a route brought leaves the list, so the
// decoder never opens it (nor its part file, which is the route's).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "session/Decoder.h"
#include "session/EntryTransfer.h"
#include "session/Retry.h"
#include "session/ServerList.h"
#include "session/SessionLink.h"
#include "session/SessionOutcome.h"
#include "session/SessionSettings.h"
#include "session/SessionView.h"
#include "session/Transfer.h"
#include "session/WorkList.h"

class DownloadStage;

// Another way to bring one entry into place.
class EntryRoute {
 public:
  virtual ~EntryRoute() = default;
  enum class Brought {
    kNotTaken,   // the route does not apply: the decoder fetches it as always
    kDone,       // the entry is in place, whole and matching
    kFailed,     // the route gave up, nothing lost: the decoder fetches it as always
    kCancelled,  // the player stopped the session
    kEnded,      // the route ended the phase as failed (a box said why)
  };
  // Brings list entry `index` through the stage's link, servers and meters.
  virtual Brought Bring(DownloadStage& stage, size_t index) = 0;
};

class DownloadStage : private DecoderListener {
 public:
  // How one transfer into the decoder ended, judged for a retry.
  struct Judged {
    Retry::Verdict verdict = Retry::Verdict::Fail;
    Transfer::FailureFacts facts;
  };

  DownloadStage(SessionView& view, SessionLink& link, ServerList& servers,
                const DownloadSettings& settings, const SessionEnvironment& environment,
                SessionClock clock, Retry::Schedule schedule);
  ~DownloadStage() override;
  DownloadStage(const DownloadStage&) = delete;
  DownloadStage& operator=(const DownloadStage&) = delete;

  // The work list the plan and the check fill, and the bytes its entries'
  // streams add up to.
  WorkList& List() { return list_; }
  void SetBytesTotal(int64_t bytes) { bytesTotal_ = bytes; }
  void AddRoute(std::unique_ptr<EntryRoute> route) { routes_.push_back(std::move(route)); }
  // Moves the session to its next server that serves this release (each
  // mirror's list is checked before it is used); false when none is left.
  // Unset: a server that fails a file ends the phase.
  void SetNextServer(std::function<bool()> next) { nextServer_ = std::move(next); }

  // Fetches the list (after the free space and the folders are checked):
  // Installed, UpToDate when nothing was to fetch, Failed (a box said why)
  // or Cancelled.
  SessionOutcome Run();
  // The session ends through its exception handler: nothing half-decoded stays.
  void Abort() { decoder_.Abort(); }

  // The pieces the stage is made of, for the self-update and the routes.
  // Sets up the decoder for a phase over the list from its first entry, and
  // the total bar and speed sample for its bytes; firstOutput replaces the
  // first entry's own path (the launcher's ".new").
  void BeginPhase(std::optional<std::filesystem::path> firstOutput);
  // The first entry of a phase named like the launcher arrives as path + ".new".
  std::optional<std::filesystem::path> LauncherOutputFor(const File& first) const;
  StreamDecoder& Decoder() { return decoder_; }
  // One transfer into the decoder, judged. The request is served when the
  // decoder has reached entry `until` (every stream asked for).
  Judged RunDownload(const Http::Request& request, size_t until);
  // The address of the decoder's current entry at a server (its base address).
  using EntryAddress = std::function<std::string(const std::string& server)>;
  // GETs of the decoder's current entry, the only one of its phase, tried
  // again after failures on the way. When a server fails it for good, or
  // sends bytes that do not match, the session's next server that serves
  // this release takes over, as for game files; a mismatch's box waits until
  // no server is left. The servers' current one is the last one asked.
  Judged RunSharedDownload(const EntryAddress& addressAt);
  // After a failure on the way: takes a try from the budget, drops what the
  // entry in progress got, waits with the retry line shown and sets the
  // status back to resumeCode. False when no try is left or the session ends.
  bool PrepareRetry(Retry::Budget& budget, int32_t resumeCode, const Text& resumePath);
  // Shows the box of a decoder step that stopped (a decoder that cannot be
  // started again ends the session instead); whether the step went on.
  bool Decoded(const DecodeResult& result);

  // What routes use besides the pieces above.
  SessionView& View() { return view_; }
  SessionLink& Link() { return link_; }
  ServerList& Servers() { return servers_; }
  const SessionEnvironment& Environment() const { return env_; }
  const DownloadSettings& Settings() const { return settings_; }
  const Retry::Schedule& RetrySchedule() const { return schedule_; }
  // Moves to the session's next server that serves this release (the status
  // line names it); false when none is left.
  bool NextServer();
  // The meters while a route brings an entry: the total counts the bytes the
  // route still expects to fetch (at first the entry's whole .bz2) instead of
  // the whole .bz2, so progress and the time left follow the bytes fetched.
  void RouteBegins(const File& entry);
  // The route's plan: it still expects to fetch `bytes` for the entry.
  void RouteExpects(int64_t bytes);
  // `bytes` more arrived for the entry.
  void RouteFetched(int64_t bytes);
  // The route is done with the entry; unless it brought it, the decoder
  // fetches it whole, and the total counts its .bz2 again.
  void RouteEnds(bool brought);
  // The failure line for an entry a route could not bring: the entry's path,
  // and the address and why when facts are given.
  SessionOutcome RouteFailed(const File& entry, const std::string& url,
                             const Transfer::FailureFacts* facts);

 private:
  // One pass over the list from the decoder's entry: big entries, then batches.
  SessionOutcome RunPhase();
  // The entries held for a mismatch become the list of a new phase at the
  // next server that serves the release; false when none is left.
  bool MoveMismatchedToNextServer();
  // The phase from its first entry again, as it was set up (the same outputs).
  void RestartPhase();
  void ShowHeldMismatches();
  SessionOutcome DownloadBigEntries(Retry::Budget& budget);
  SessionOutcome DownloadBatches(Retry::Budget& budget);
  // Brings the decoder's current entry by GETs of its own (a route first,
  // when one takes it), tried again after failures on the way and at the
  // next server after that: Installed once it is in place.
  SessionOutcome GetEntry(Retry::Budget& budget);
  // After a server failed the current entry for good: the session's next
  // server that serves this release takes over from that entry, with a
  // fresh count of tries. False when none is left (or the failure was not
  // the server's).
  bool MoveToNextServer(const Judged& out, Retry::Budget& budget);
  // Asks the routes for each entry of the list; the entries they brought
  // leave it. Installed when the decoder's pass may follow.
  SessionOutcome BringByRoutes();
  // Shows the entry that failed (and, for a failure on the way, the address
  // and why) and ends the phase as failed. The whole blocks of a big file the
  // decoder stopped on are kept for a later start, unless the decoder itself
  // refused them.
  SessionOutcome FailPhase(const std::string& url, const Transfer::FailureFacts* facts = nullptr);
  SessionOutcome FailPhase(const std::string& url, const Judged& out);
  // A cancelled download: the entry in progress is left as a dropped
  // connection leaves it.
  SessionOutcome Cancelled();
  // Status 3 with a box saying why nothing is downloaded (the free space).
  bool CheckFreeSpace();
  void EntryOpened(const File& entry) override;
  void EntryMismatched(const File& entry, const DecoderBox& box) override;
  void Meter(int64_t filePosition);
  // The phase's first entry is still to be opened: nothing of the decoder's
  // pass arrived yet.
  bool FirstEntryWaits() const { return bytesReceived_ == decoderBase_ && !decoder_.HasOpenFile(); }
  // Opens the first entry of the phase and shows it in the status line.
  bool OpenFirstEntry();
  // The answer to a ranged request, taken on its first byte. False: the
  // transfer must stop.
  bool TakeRangeAnswer();
  bool Data(const char* data, size_t size);

  SessionView& view_;
  SessionLink& link_;
  ServerList& servers_;
  const DownloadSettings& settings_;
  const SessionEnvironment& env_;
  SessionClock clock_;
  Retry::Schedule schedule_;
  std::vector<std::unique_ptr<EntryRoute>> routes_;
  std::function<bool()> nextServer_;
  // Entries whose digest did not match, with the box not shown yet.
  bool holdMismatches_ = false;
  std::vector<std::pair<size_t, DecoderBox>> heldMismatches_;
  WorkList list_;
  StreamDecoder decoder_;
  std::string postBody_;
  int64_t bytesReceived_ = 0;
  int64_t decoderBase_ = 0;  // bytes routes fetched before the decoder's pass
  int64_t bytesTotal_ = 0;
  int64_t sampleTime_ = 0;
  int64_t sampleBytes_ = 0;
  // The running transfer's state, reset by RunDownload.
  int64_t answerBytes_ = 0;                       // bytes of its answer the decoder took
  std::optional<EntryTransfer::RangeAsk> range_;  // a big file asked for from its kept blocks
  // The entry a route brings: the bytes the total counts for what it has
  // still to fetch, and what it fetched.
  int64_t routeEntrySize_ = 0;
  int64_t routeShare_ = 0;
  int64_t routeFetched_ = 0;
};

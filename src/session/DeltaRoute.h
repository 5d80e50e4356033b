#pragma once
// The download stage's delta route: a changed entry that names a chunk index
// and has an old copy on disk is built from that copy and the parts of its
// .bz2 the copy lacks (Delta::Transfer), through the session's link (limits,
// speed cap, stall watch, cancel), its tries and its mirrors. What the
// transfer refuses is left, without a word to the player, to the decoder's
// whole-file download. The part file is the transfer's while it runs; the
// decoder takes it over (and starts it anew) only for an entry the route left.
#include <filesystem>

#include "session/DownloadStage.h"

class DeltaRoute final : public EntryRoute {
 public:
  Brought Bring(DownloadStage& stage, size_t index) override;
  // Whether an entry may come by delta: it names an index and its raw size,
  // and a file of its name is on disk at target.
  static bool Applies(const File& entry, const std::filesystem::path& target);
};

#pragma once
// The session's work list: manifest entries in the orders the check and the
// download phases walk them, closed by a sentinel entry.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bzip/Chunker.h"
#include "platform/Digest.h"
#include "platform/Text.h"
#include "session/DeltaPlan.h"

using Digest = std::array<uint8_t, 16>;

// The chunk index a big entry may name (optional attributes index,
// indexsize, indexsha256): what lets a launcher with an old copy fetch only
// the chunks it lacks.
struct DeltaRef {
  std::string path;  // manifest bytes, like the entry's own path
  int64_t size = 0;  // bytes of the compressed index
  Sha256Digest sha256{};
};

// One manifest entry. A size of -1 marks an entry that needs nothing more; an
// empty path with size -1 is the sentinel that closes the list.
struct File {
  bool critical = false;
  bool once = false;
  Text path;
  Digest hash{};
  int64_t size = 0;
  // Bytes the download decodes to, from the manifest's rawsize; -1 when not given.
  int64_t rawSize = -1;
  // Set from a signed manifest: a download must match it as well as hash.
  std::optional<Sha256Digest> sha256;
  std::optional<DeltaRef> delta;
  // The chunks of the copy on disk, cut with oldChunkParams, when the check
  // read it anyway: a delta transfer then need not read the old copy again.
  // Unset when the check did not chunk it (the transfer chunks it itself).
  std::optional<std::vector<DeltaPlan::LocalChunk>> oldChunks;
  std::optional<bzip::ChunkParams> oldChunkParams;
};

using WorkList = std::vector<File>;

namespace WorkListOps {

constexpr int64_t kDoneSize = -1;
// Entries above this size are fetched one by one; the rest go in batches.
constexpr int64_t kBigEntrySize = 10485760;

inline File Sentinel() { return File{false, false, Text(), Digest{}, kDoneSize}; }
inline bool IsSentinel(const File& f) { return f.size == kDoneSize && f.path.empty(); }

// Critical entries first, in their previous order (the checkers hash them first).
void PartitionCritical(WorkList& list);
// Entries above kBigEntrySize first; the sentinel never moves.
void PartitionBySize(WorkList& list);
void AppendSentinel(WorkList& list);
// Drops done entries (and the old sentinel), returns the bytes left to fetch
// (the sum saturates at the largest int64_t) and appends a fresh sentinel when
// entries remain.
int64_t CloseWorkList(WorkList& list);
// The bytes the entries before the sentinel will write: rawSize where given,
// else the compressed size (a lower bound); saturating.
uint64_t BytesToWrite(const WorkList& list);
// a + b, or the largest value when that overflows.
inline uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

}  // namespace WorkListOps

#pragma once
// Which chunks of a changed file the launcher copies from its old copy and
// which it fetches: the index says what the new file is made of, the old
// copy's chunk hashes say what is on disk. Missing chunks close together are
// fetched as one range (a short gap costs less than another request), and the
// whole plan is only worth it when it fetches well under the whole .bz2.
#include <cstdint>
#include <vector>

#include "formats/DeltaIndex.h"

namespace DeltaPlan {

// A chunk of the old copy: where it lies and its SHA-256, or only its CRC-32C
// (crcOnly) when it was found during a read for another purpose: such a chunk
// matches an index chunk of the same length and CRC-32C, and copying it checks
// its SHA-256.
struct LocalChunk {
  uint64_t offset = 0;
  uint64_t length = 0;
  DeltaIndex::Hash sha256{};
  uint32_t crc = 0;
  bool crcOnly = false;
};

struct Step {
  enum class Kind { Copy, Fetch } kind = Kind::Copy;
  // The index's chunks [first, end) this step makes.
  size_t first = 0;
  size_t end = 0;
  // Copy (one chunk): where its bytes lie in the old copy.
  uint64_t oldOffset = 0;
  // Fetch: the bytes of the .bz2 to ask for, [fromByte, toByte).
  uint64_t fromByte = 0;
  uint64_t toByte = 0;
};

struct Options {
  // Copied chunks between two fetched runs whose compressed bytes are fewer
  // than this are fetched with them.
  uint64_t mergeGap = 64 << 10;
  // One request asks for at most this many bytes (more when one chunk is
  // bigger), so a run's bytes can be held while they decode.
  uint64_t maxRequest = 16 << 20;
  // The plan is worth it when it fetches at most this share of the .bz2.
  double worthShare = 0.5;
};

struct Plan {
  std::vector<Step> steps;  // in file order
  uint64_t fetchBytes = 0;  // compressed bytes the Fetch steps ask for
  uint64_t copyBytes = 0;   // raw bytes copied from the old copy
  size_t requests = 0;
  // Whether fetching these (and the index, of indexBytes) beats the whole .bz2.
  bool worthIt = false;
};

// The compressed bytes [from, to) that hold chunks [first, end) of the index.
void ByteRange(const DeltaIndex::Index& index, size_t first, size_t end, uint64_t& from,
               uint64_t& to);

Plan Make(const DeltaIndex::Index& index, const std::vector<LocalChunk>& local, uint64_t indexBytes,
          const Options& options = {});

}  // namespace DeltaPlan

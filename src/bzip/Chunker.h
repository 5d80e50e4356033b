#pragma once
// Content-defined chunking: a gear hash rolls over the bytes and a chunk ends
// where its top bits are zero, so an edge depends only on the bytes just
// before it. An insertion or a deletion moves the edges near it and no others,
// and both publish and the launcher find the same chunks in the same bytes.
// Normalized: a stricter test before the average length and a looser one after
// it keep most chunks near the average; no chunk is shorter than the minimum
// (but the last) or longer than the maximum.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bzip {

struct ChunkParams {
  uint32_t average = 1u << 20;  // a power of two
  uint32_t min = 256u << 10;
  uint32_t max = 4u << 20;

  // The defaults' proportions around another average (min average/4, max 4x).
  static ChunkParams ForAverage(uint32_t average) {
    return ChunkParams{average, average / 4, average * 4};
  }
  // Empty when the parameters can chunk; else why not.
  std::string Problem() const;
};

class Chunker {
 public:
  explicit Chunker(const ChunkParams& params);

  // Scans data for the end of the current chunk. Returns how many bytes it
  // took; `ended` says whether the chunk ends after them (the next call starts
  // a new chunk). The last chunk of a file ends where the file does.
  size_t Scan(const uint8_t* data, size_t size, bool& ended);
  // Bytes of the current chunk taken so far.
  uint64_t Pending() const { return length_; }

  const ChunkParams& Params() const { return params_; }

 private:
  ChunkParams params_;
  uint64_t strictMask_ = 0;  // before the average length
  uint64_t looseMask_ = 0;   // from the average length on
  uint64_t hash_ = 0;
  uint64_t length_ = 0;
};

// The lengths of the chunks of bytes held in memory.
std::vector<uint64_t> ChunkLengths(const ChunkParams& params, const uint8_t* data, size_t size);

}  // namespace bzip

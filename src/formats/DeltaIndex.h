#pragma once
// The index of a big release file, which lets a launcher with an old copy
// fetch only the chunks it lacks. The file's .bz2 is one ordinary stream whose
// blocks never cross a chunk end, so the bytes from a chunk's first bit on
// decode on their own. The index lists, per chunk, its raw length, where its
// blocks lie in the .bz2 (bit offset and length, block count), their combined
// CRC, the CRC-32C and the SHA-256 of its raw bytes; a header holds the chunking
// parameters, the stream's level and the size and SHA-256 of the .bz2 it
// describes. The CRC-32C lets a launcher find its old copy's chunks during the
// read that checks the file's MD5, at a fraction of a SHA-256's cost; the
// SHA-256 still checks every chunk it copies.
//
// Bytes (little-endian): "QDLX", version (u8, 2), level (u8 1..9), 2 zero
// bytes; average, min, max chunk length (u32 each); raw size, .bz2 size (u64
// each); .bz2 SHA-256 (32); chunk count (u32); then per chunk: raw length
// (u32), start bit (u64), bit length (u64), block count (u32), CRC (u32),
// CRC-32C (u32), SHA-256 (32). Version 1 lacks the CRC-32C and still reads.
// The file is served bzip2-compressed, as NAME.quarnel-index.bz2.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/Result.h"

namespace DeltaIndex {

using Hash = std::array<uint8_t, 32>;

struct Chunk {
  uint32_t rawLength = 0;
  uint64_t startBit = 0;  // of its first block's magic, in the .bz2
  uint64_t bitLength = 0;
  uint32_t blockCount = 0;
  uint32_t crc = 0;     // its blocks' CRCs combined as a stream combines them
  uint32_t rawCrc = 0;  // CRC-32C of its raw bytes (when the index has them)
  Hash sha256{};
};

struct Index {
  uint8_t level = 9;
  uint32_t average = 0;
  uint32_t min = 0;
  uint32_t max = 0;
  uint64_t rawSize = 0;
  uint64_t bz2Size = 0;
  Hash bz2Sha256{};
  // Whether the chunks carry rawCrc (a version 1 index has none).
  bool rawCrcs = true;
  std::vector<Chunk> chunks;

  // Raw byte offset of each chunk (and the raw size last).
  std::vector<uint64_t> RawOffsets() const;
};

inline constexpr size_t kHeaderSize = 4 + 4 + 12 + 16 + 32 + 4;
inline constexpr size_t kChunkSize = 4 + 8 + 8 + 4 + 4 + 4 + 32;
inline constexpr size_t kChunkSizeV1 = kChunkSize - 4;

// The version that holds what the index holds (1 without rawCrcs).
std::string Write(const Index& index);
// Refuses anything that is not a whole, consistent index: a wrong magic or
// version, a short or long file, chunks that do not tile the raw file or lie
// outside the .bz2 or out of order, lengths outside the parameters.
Result<Index> Read(std::string_view bytes);

// The name of the served index of a release file's .bz2 (manifest path
// separators kept).
std::string NameFor(std::string_view entryPath);

}  // namespace DeltaIndex

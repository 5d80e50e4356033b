#pragma once
// The chunks of a file found while it is read for another reason (the check's
// MD5): the same cuts publish makes, and per chunk its place, length and
// CRC-32C. A delta index carries each chunk's CRC-32C too, so a delta transfer
// can plan from these without reading the old copy again; the SHA-256 of each
// chunk it copies still decides (a gear hash and a CRC cost a fraction of it).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bzip/Chunker.h"
#include "session/DeltaPlan.h"

namespace Delta {

class ChunkScan {
 public:
  explicit ChunkScan(const bzip::ChunkParams& params) : chunker_(params) {}
  // The next bytes of the file, in order.
  void Update(const uint8_t* data, size_t size);
  // The chunks of everything given (the last one ends where the bytes did).
  std::vector<DeltaPlan::LocalChunk> Finish();
  const bzip::ChunkParams& Params() const { return chunker_.Params(); }

 private:
  void Close();  // the chunk ends at offset_

  bzip::Chunker chunker_;
  std::vector<DeltaPlan::LocalChunk> chunks_;
  uint64_t offset_ = 0;
  uint64_t start_ = 0;
  uint32_t crc_ = 0;
};

}  // namespace Delta

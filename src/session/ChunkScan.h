#pragma once
// The chunks of a file found while it is read for another reason (the check's
// MD5): the same cuts publish makes, and per chunk its place, length and
// CRC-32C. A delta index carries each chunk's CRC-32C too, so a delta transfer
// can plan from these without reading the old copy again; the SHA-256 of each
// chunk it copies still decides (a gear hash and a CRC cost a fraction of it).
// A transfer that reads the old copy itself asks for each chunk's SHA-256
// instead.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "bzip/Chunker.h"
#include "platform/Digest.h"
#include "session/DeltaPlan.h"

namespace Delta {

class ChunkScan {
 public:
  // What each chunk is known by: its CRC-32C (crcOnly), or its SHA-256.
  enum class Hash { Crc32c, Sha256 };
  explicit ChunkScan(const bzip::ChunkParams& params, Hash hash = Hash::Crc32c);
  // False when the chunks' hash cannot be computed (no SHA-256 here).
  bool Ready() const { return ready_; }
  // The next bytes of the file, in order.
  void Update(const uint8_t* data, size_t size);
  // The chunks of everything given (the last one ends where the bytes did).
  std::vector<DeltaPlan::LocalChunk> Finish();
  const bzip::ChunkParams& Params() const { return chunker_.Params(); }

 private:
  void Close();  // the chunk ends at offset_

  bzip::Chunker chunker_;
  std::optional<DigestContext> sha_;  // set for Hash::Sha256
  bool ready_ = true;
  std::vector<DeltaPlan::LocalChunk> chunks_;
  uint64_t offset_ = 0;
  uint64_t start_ = 0;
  uint32_t crc_ = 0;
};

}  // namespace Delta

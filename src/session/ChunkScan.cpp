/*
 * Cuts a byte stream into chunks and hashes each one as it passes, carrying an unfinished chunk
 * from one Update to the next until Finish closes it.
 */
#include "session/ChunkScan.h"

#include <utility>

#include "bzip/Crc32c.h"

namespace Delta {

ChunkScan::ChunkScan(const bzip::ChunkParams& params, Hash hash) : chunker_(params) {
  if (hash == Hash::Sha256) {
    sha_.emplace(DigestKind::Sha256);
    ready_ = sha_->Init();
  }
}

void ChunkScan::Update(const uint8_t* data, size_t size) {
  while (size > 0) {
    bool ended = false;
    const size_t took = chunker_.Scan(data, size, ended);
    if (sha_) {
      sha_->Update(data, took);
    } else {
      crc_ = bzip::Crc32c(crc_, data, took);
    }
    offset_ += took;
    data += took;
    size -= took;
    if (ended) Close();
  }
}

std::vector<DeltaPlan::LocalChunk> ChunkScan::Finish() {
  // Bytes after the last cut become a final chunk; with none, as for an empty file, no zero-length
  // chunk is added.
  if (offset_ > start_) Close();
  return std::move(chunks_);
}

void ChunkScan::Close() {
  DeltaPlan::LocalChunk c;
  c.offset = start_;
  c.length = offset_ - start_;
  if (sha_) {
    sha_->Final(c.sha256.data());
    sha_->Init();
  } else {
    c.crc = crc_;
    c.crcOnly = true;
  }
  chunks_.push_back(c);
  start_ = offset_;
  crc_ = 0;
}

}  // namespace Delta

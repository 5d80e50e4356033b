#pragma once
// The compressed blocks of big files' chunks, kept between publishes under
// the chunk's SHA-256, so a publish after a patch compresses only the chunks
// that changed. One file per chunk in a folder of its own (never the release
// folder: nothing in it is served); bounded: after each publish the least
// recently used files go until the folder fits. Deleting the folder only
// costs the next publish its speed.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "bzip/Encoder.h"
#include "formats/DeltaIndex.h"

namespace Publish {

class ChunkCache {
 public:
  // limitBytes: the most the folder keeps after Trim.
  ChunkCache(std::filesystem::path folder, uint64_t limitBytes);

  // The blocks of a chunk with this hash at this level, written by an
  // earlier publish; nothing when there are none or they do not read whole.
  std::optional<bzip::EncodedBlocks> Find(const DeltaIndex::Hash& chunk, int level,
                                          uint32_t rawLength) const;
  // Keeps the blocks (written under a temporary name, then renamed); a failure
  // only costs a later publish the work.
  void Store(const DeltaIndex::Hash& chunk, int level, uint32_t rawLength,
             const bzip::EncodedBlocks& blocks) const;
  // Removes the least recently used files until the folder fits its limit.
  void Trim() const;

  const std::filesystem::path& Folder() const { return folder_; }
  // Chunks found in the cache and chunks stored in it so far.
  uint64_t Hits() const { return hits_; }
  uint64_t Stores() const { return stores_; }
  // $XDG_CACHE_HOME/quarnel-publish/chunks, else ~/.cache/quarnel-publish/chunks.
  static std::filesystem::path DefaultFolder();

 private:
  std::filesystem::path FileFor(const DeltaIndex::Hash& chunk, int level, uint32_t rawLength) const;

  std::filesystem::path folder_;
  uint64_t limit_;
  mutable std::atomic<uint64_t> hits_{0};
  mutable std::atomic<uint64_t> stores_{0};
};

}  // namespace Publish

#pragma once
// The compress stage of a publish: every job of a plan compressed (or its
// last .bz2 confirmed by its MD5) on a pool of workers, biggest files first;
// a file of several blocks is shared by all free workers.
#include <cstdint>
#include <vector>

#include "bzip/Chunker.h"
#include "publish/ChunkCache.h"
#include "publish/Compress.h"
#include "publish/Plan.h"

namespace Publish {

struct PoolOptions {
  int level = 9;
  unsigned workers = 0;            // 0: one per core
  uint64_t parallelFileBytes = 0;  // files this big are shared by all workers; 0: four blocks
  bool progress = false;           // a progress line on stderr
  Engine engine = Engine::kOurs;
  // Files of at least this many bytes are cut at chunk ends and get an index
  // for delta updates; 0: none.
  uint64_t deltaFrom = 0;
  bzip::ChunkParams chunkParams;
  const ChunkCache* chunkCache = nullptr;  // optional
};

// Fills each job's results: done (hash, sha256, bz2Size, reused) or error.
// Compressed files wait under their temporary names.
void CompressJobs(std::vector<Job>& jobs, const PoolOptions& options);

}  // namespace Publish

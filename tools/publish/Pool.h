#pragma once
// The compress stage of a publish: every job of a plan compressed (or its
// last .bz2 confirmed by its MD5) on a pool of workers, biggest files first;
// a file of several blocks is shared by all free workers.
#include <cstdint>
#include <vector>

#include "publish/Compress.h"
#include "publish/Plan.h"

namespace Publish {

struct PoolOptions {
  int level = 9;
  unsigned workers = 0;            // 0: one per core
  uint64_t parallelFileBytes = 0;  // files this big are shared by all workers; 0: four blocks
  bool progress = false;           // a progress line on stderr
  Engine engine = Engine::kOurs;
};

// Fills each job's results: done (hash, sha256, bz2Size, reused) or error.
// Compressed files wait under their temporary names.
void CompressJobs(std::vector<Job>& jobs, const PoolOptions& options);

}  // namespace Publish

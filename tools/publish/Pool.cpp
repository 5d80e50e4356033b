#include "publish/Pool.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>

#include "formats/Hex.h"
#include "publish/Compress.h"
#include "publish/ParallelFile.h"

namespace fs = std::filesystem;

namespace Publish {
namespace {

bool SameStat(const SourceFile& file) {
  struct stat st {};
  if (::stat(file.source.c_str(), &st) != 0) return false;
  return static_cast<uint64_t>(st.st_size) == file.size && MtimeNs(st) == file.mtimeNs;
}

// Records a compression's outcome on its job; a file that changed meanwhile is an error.
void TakeResult(Job& job, const Result<Compressed>& compressed) {
  if (!compressed) {
    job.error = compressed.message();
    return;
  }
  const Compressed& r = *compressed;
  if (r.inBytes != job.file.size || !SameStat(job.file)) {
    job.error = "\"" + job.file.path + "\" changed while it was being published";
    std::error_code ignored;
    fs::remove(job.temp, ignored);
    return;
  }
  job.hash = Md5Hex(r.md5);
  job.sha256 = Hex::Lower(r.sha256);
  job.bz2Size = r.outBytes;
  job.done = true;
}

void RunJob(Job& job, int level, Engine engine, std::atomic<uint64_t>& progress) {
  if (job.cached) {
    const Result<FileDigest> digest = Md5File(job.file.source, &progress);
    if (digest && digest->size == job.file.size && Md5Hex(digest->md5) == job.cached->hash) {
      job.reused = true;
      job.done = true;
      job.hash = job.cached->hash;
      job.sha256 = Hex::Lower(digest->sha256);
      job.bz2Size = job.cached->bz2Size;
      return;
    }
  }
  TakeResult(job, CompressFile(job.file.source, job.temp, level, engine, &progress));
}

// Prints "n/N files, x/y MB" over itself while the workers run.
class ProgressLine {
 public:
  ProgressLine(bool enabled, const std::atomic<size_t>& filesDone, size_t files,
               const std::atomic<uint64_t>& bytes, uint64_t totalBytes)
      : enabled_(enabled) {
    if (!enabled_) return;
    thread_ = std::thread([this, &filesDone, files, &bytes, totalBytes] {
      std::unique_lock lock(mutex_);
      while (!stop_) {
        std::fprintf(stderr, "\rpublish: %zu/%zu files, %.1f/%.1f MB ", filesDone.load(), files,
                     static_cast<double>(bytes.load()) / 1e6,
                     static_cast<double>(totalBytes) / 1e6);
        std::fflush(stderr);
        wake_.wait_for(lock, std::chrono::milliseconds(200));
      }
      std::fprintf(stderr, "\rpublish: %zu/%zu files, %.1f/%.1f MB\n", filesDone.load(), files,
                   static_cast<double>(bytes.load()) / 1e6, static_cast<double>(totalBytes) / 1e6);
    });
  }
  ~ProgressLine() {
    if (!enabled_) return;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  bool enabled_;
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace

void CompressJobs(std::vector<Job>& jobs, const PoolOptions& options) {
  uint64_t totalBytes = 0;
  for (const Job& job : jobs) totalBytes += job.file.size;
  // Biggest files first, so no large file is left to run alone at the end.
  std::vector<size_t> order(jobs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return jobs[a].file.size > jobs[b].file.size; });
  unsigned workers =
      options.workers ? options.workers : std::max(1u, std::thread::hardware_concurrency());
  workers = static_cast<unsigned>(std::min<size_t>(workers, std::max<size_t>(1, jobs.size())));
  // A file of several blocks is shared: every free worker compresses its
  // next block, so one large file never runs on a single core.
  const uint64_t shareFrom = options.parallelFileBytes
                                 ? options.parallelFileBytes
                                 : 4 * static_cast<uint64_t>(options.level) * 100000;
  std::atomic<size_t> next{0};
  std::atomic<size_t> filesDone{0};
  std::atomic<uint64_t> bytesDone{0};
  // Shared files still being read, oldest first; a worker that finds one
  // with nothing left to take drops it from the list, and whoever compresses
  // its last piece finishes it.
  std::mutex sharedMutex;
  std::deque<std::pair<std::shared_ptr<ParallelFile>, size_t>> shared;
  ProgressLine progress(options.progress, filesDone, jobs.size(), bytesDone, totalBytes);
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      while (true) {
        std::shared_ptr<ParallelFile> file;
        size_t fileJob = 0;
        {
          std::lock_guard lock(sharedMutex);
          if (!shared.empty()) std::tie(file, fileJob) = shared.front();
        }
        if (file) {
          ParallelFile::Step step = file->Work();
          if (step == ParallelFile::Step::Finished) {
            TakeResult(jobs[fileJob], file->Outcome());
            ++filesDone;
          }
          if (step == ParallelFile::Step::NothingLeft) {
            std::lock_guard lock(sharedMutex);
            if (!shared.empty() && shared.front().first == file) shared.pop_front();
          }
          continue;
        }
        size_t i = next.fetch_add(1);
        if (i >= order.size()) {
          std::lock_guard lock(sharedMutex);
          if (shared.empty()) break;
          continue;
        }
        Job& job = jobs[order[i]];
        if (workers > 1 && !job.cached && job.file.size >= shareFrom) {
          auto made = std::make_shared<ParallelFile>(job.file.source, job.temp, options.level,
                                                     options.engine, &bytesDone);
          std::lock_guard lock(sharedMutex);
          shared.emplace_back(std::move(made), order[i]);
          continue;
        }
        RunJob(job, options.level, options.engine, bytesDone);
        ++filesDone;
      }
    });
  }
  for (std::thread& t : pool) t.join();
}

}  // namespace Publish

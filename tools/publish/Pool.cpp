#include "publish/Pool.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>

#include "bzip/BlockRun.h"
#include "formats/DeltaIndex.h"
#include "formats/Hex.h"
#include "formats/ManifestPath.h"
#include "formats/ReservedNames.h"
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

// The index of a file cut at chunk ends, compressed beside its .bz2 under
// its temporary name.
Result<void> WriteIndex(Job& job, const DeltaIndex::Index& index, int level, Engine engine) {
  const std::string bytes = DeltaIndex::Write(index);
  Result<std::vector<uint8_t>> packed =
      CompressBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), level, engine);
  if (!packed) return packed.error();
  const std::string_view text(reinterpret_cast<const char*>(packed->data()), packed->size());
  FileHandle out = FileHandle::Create(job.indexTemp, 0644);
  if (!out || !out.WriteAll(text.data(), text.size()) || !out.Close())
    return ::Fail(ErrnoText("cannot write", job.indexTemp));
  Sha256Digest sha{};
  if (!Digests::Sha256Of(text, sha)) return ::Fail("SHA-256 is not available");
  job.indexManifestPath = ManifestPath::FromSlashed(job.file.path).Backslashed() +
                          std::string(ReservedNames::kIndexSuffix);
  job.indexSize = text.size();
  job.indexSha256 = Hex::Lower(sha);
  return {};
}

// The index the last publish left for an unchanged file, when it still
// describes its .bz2 with today's chunking.
bool ReuseIndex(Job& job, const PoolOptions& options) {
  std::ifstream in(job.indexTarget, std::ios::binary);
  if (!in) return false;
  const std::string packed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string raw;
  if (!bzip::DecodeSmallStream(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(),
                               size_t{256} << 20, raw))
    return false;
  const Result<DeltaIndex::Index> index = DeltaIndex::Read(raw);
  // An index without the chunks' CRC-32C is written again, with them.
  if (!index || !index->rawCrcs || index->bz2Size != job.bz2Size ||
      index->rawSize != job.file.size || index->level != options.level ||
      index->average != options.chunkParams.average || index->min != options.chunkParams.min ||
      index->max != options.chunkParams.max)
    return false;
  Sha256Digest sha{};
  if (!Digests::Sha256Of(packed, sha)) return false;
  job.indexManifestPath = ManifestPath::FromSlashed(job.file.path).Backslashed() +
                          std::string(ReservedNames::kIndexSuffix);
  job.indexSize = packed.size();
  job.indexSha256 = Hex::Lower(sha);
  job.indexReused = true;
  return true;
}

bool Chunked(const Job& job, const PoolOptions& options) {
  return options.deltaFrom > 0 && job.file.size >= options.deltaFrom && !job.isSelf;
}

// Records a compression's outcome on its job; a file that changed meanwhile is an error.
void TakeResult(Job& job, const Result<Compressed>& compressed, const PoolOptions& options) {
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
  if (r.index) {
    if (const Result<void> written = WriteIndex(job, *r.index, options.level, options.engine);
        !written) {
      job.error = written.message();
      std::error_code ignored;
      fs::remove(job.temp, ignored);
      return;
    }
  }
  job.hash = Md5Hex(r.md5);
  job.sha256 = Hex::Lower(r.sha256);
  job.bz2Size = r.outBytes;
  job.done = true;
}

// Whether the last publish's .bz2 (and index, for a big file) stand for the job.
bool Reuse(Job& job, const PoolOptions& options, std::atomic<uint64_t>& progress) {
  if (!job.cached) return false;
  const Result<FileDigest> digest = Md5File(job.file.source, &progress);
  if (!digest || digest->size != job.file.size || Md5Hex(digest->md5) != job.cached->hash)
    return false;
  job.bz2Size = job.cached->bz2Size;
  // A big file's .bz2 stands only with an index that still describes it.
  if (Chunked(job, options) && !ReuseIndex(job, options)) return false;
  job.reused = true;
  job.done = true;
  job.hash = job.cached->hash;
  job.sha256 = Hex::Lower(digest->sha256);
  return true;
}

void RunJob(Job& job, const PoolOptions& options, std::atomic<uint64_t>& progress) {
  if (Reuse(job, options, progress)) return;
  if (Chunked(job, options)) {
    // Alone, but cut at chunk ends all the same.
    const Chunking chunking{options.chunkParams, options.chunkCache};
    ParallelFile file(job.file.source, job.temp, options.level, options.engine, &progress,
                      &chunking);
    while (file.Work() != ParallelFile::Step::Finished) {
    }
    TakeResult(job, file.Outcome(), options);
    return;
  }
  TakeResult(job, CompressFile(job.file.source, job.temp, options.level, options.engine, &progress),
             options);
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
            TakeResult(jobs[fileJob], file->Outcome(), options);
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
          const Chunking chunking{options.chunkParams, options.chunkCache};
          auto made = std::make_shared<ParallelFile>(job.file.source, job.temp, options.level,
                                                     options.engine, &bytesDone,
                                                     Chunked(job, options) ? &chunking : nullptr);
          std::lock_guard lock(sharedMutex);
          shared.emplace_back(std::move(made), order[i]);
          continue;
        }
        RunJob(job, options, bytesDone);
        ++filesDone;
      }
    });
  }
  for (std::thread& t : pool) t.join();
}

}  // namespace Publish

#include "publish/Publisher.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <fstream>
#include <sstream>
#include <tuple>
#include <memory>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "formats/Hex.h"
#include "formats/ManifestPath.h"
#include "publish/Compress.h"
#include "publish/ParallelFile.h"
#include "publish/Release.h"
#include "publish/Rules.h"
#include "publish/Scan.h"
#include "platform/Digest.h"
#include "platform/Signing.h"
#include "session/ReleaseSignature.h"

namespace fs = std::filesystem;

namespace Publish {
namespace {

struct Job {
  SourceFile file;
  std::string manifestPath;
  bool isSelf = false;
  fs::path target;
  fs::path temp;
  const CacheEntry* cached = nullptr;  // a candidate for reuse
  // Results.
  bool done = false;
  bool reused = false;
  std::string error;
  std::string hash;
  std::string sha256;
  uint64_t bz2Size = 0;
};

double SystemClock() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

bool SameStat(const SourceFile& file) {
  struct stat st {};
  if (::stat(file.source.c_str(), &st) != 0) return false;
  int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return static_cast<uint64_t>(st.st_size) == file.size && mtime == file.mtimeNs;
}

// Records a compression's outcome on its job; a file that changed meanwhile is an error.
void TakeResult(Job& job, const CompressResult& r) {
  if (!r.ok) {
    job.error = r.error;
    return;
  }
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

void RunJob(Job& job, int level, std::atomic<uint64_t>& progress) {
  if (job.cached) {
    FileDigest digest = Md5File(job.file.source, &progress);
    if (digest.ok && digest.size == job.file.size && Md5Hex(digest.md5) == job.cached->hash) {
      job.reused = true;
      job.done = true;
      job.hash = job.cached->hash;
      job.sha256 = Hex::Lower(digest.sha256);
      job.bz2Size = job.cached->bz2Size;
      return;
    }
  }
  TakeResult(job, CompressFile(job.file.source, job.temp, level, &progress));
}

// Prints "n/N files, x/y MB" over itself while the workers run.
class ProgressLine {
 public:
  ProgressLine(bool enabled, const std::atomic<size_t>& filesDone, size_t files, const std::atomic<uint64_t>& bytes,
               uint64_t totalBytes)
      : enabled_(enabled) {
    if (!enabled_) return;
    thread_ = std::thread([this, &filesDone, files, &bytes, totalBytes] {
      std::unique_lock lock(mutex_);
      while (!stop_) {
        std::fprintf(stderr, "\rpublish: %zu/%zu files, %.1f/%.1f MB ", filesDone.load(), files,
                     static_cast<double>(bytes.load()) / 1e6, static_cast<double>(totalBytes) / 1e6);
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

// Only names that could have come from a publish are ever deleted.
bool SafeRelative(const std::string& manifestPath) {
  return ManifestPath::UnsafeReason(manifestPath).empty() && manifestPath.find(".bz2;") == std::string::npos;
}

std::optional<std::string> ReadKeyFile(const fs::path& file, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = std::string("cannot read it: ") + std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void RemoveTemps(std::vector<Job>& jobs) {
  for (Job& job : jobs) {
    std::error_code ignored;
    if (!job.temp.empty()) fs::remove(job.temp, ignored);
  }
}

}  // namespace

Report Run(const Options& options) {
  Report report;
  auto started = std::chrono::steady_clock::now();
  std::error_code ec;

  fs::path game = fs::canonical(options.gameDir, ec);
  if (ec || !fs::is_directory(game)) {
    report.errors.push_back("game folder " + options.gameDir.string() + " is not a readable folder");
    return report;
  }
  fs::create_directories(options.releaseDir, ec);
  fs::path release = fs::canonical(options.releaseDir, ec);
  if (ec || !fs::is_directory(release)) {
    report.errors.push_back("release folder " + options.releaseDir.string() + " cannot be created");
    return report;
  }
  // Two publishes into one release folder would interleave their renames.
  int lockFd = ::open(release.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lockFd < 0 || ::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    if (lockFd >= 0) ::close(lockFd);
    report.errors.push_back("another publish is writing to " + release.string());
    return report;
  }
  struct LockRelease {
    int fd;
    ~LockRelease() { ::close(fd); }
  } lockRelease{lockFd};
  {
    auto [g, r] = std::mismatch(game.begin(), game.end(), release.begin(), release.end());
    if (g == game.end()) {
      report.errors.push_back("the release folder must not lie inside the game folder");
      return report;
    }
  }
  if (options.level < 1 || options.level > 9) {
    report.errors.push_back("compression level must be 1 to 9");
    return report;
  }

  // The key is read before any work, so a wrong one costs nothing.
  std::optional<Signing::PrivateKey> signKey;
  if (options.signKey) {
    std::string error;
    std::optional<std::string> pem = ReadKeyFile(*options.signKey, error);
    if (pem) signKey = Signing::PrivateKeyFromPem(*pem, error);
    if (!signKey) {
      report.errors.push_back("signing key " + options.signKey->string() + ": " + error);
      return report;
    }
  }

  Rules rules;
  if (options.rulesFile) {
    RulesResult loaded = LoadRules(options.rulesFile->string());
    if (!loaded.error.empty()) {
      report.errors.push_back(loaded.error);
      return report;
    }
    rules = std::move(loaded.rules);
  }

  ScanResult scan = ScanGameFolder(game, rules);
  for (const std::string& refusal : scan.refusals) report.errors.push_back("refused " + refusal);

  std::vector<Job> jobs;
  std::optional<Job> selfJob;
  if (options.self) {
    struct stat st {};
    std::string name = options.self->filename().string();
    if (::stat(options.self->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      report.errors.push_back("launcher " + options.self->string() + " is not a readable file");
    } else if (std::string why = CheckName(name); !why.empty()) {
      report.errors.push_back("refused launcher name \"" + name + "\": " + why);
    } else {
      Job job;
      job.file.path = name;
      job.file.source = *options.self;
      job.file.size = static_cast<uint64_t>(st.st_size);
      job.file.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
      job.isSelf = true;
      selfJob = std::move(job);
    }
  }
  if (!report.errors.empty()) return report;

  if (selfJob) jobs.push_back(std::move(*selfJob));
  for (SourceFile& file : scan.files) {
    if (options.self && jobs.front().file.path == file.path) {
      // The launcher travels as the self entry; a game entry of the same name
      // would overwrite the running executable.
      report.warnings.push_back("\"" + file.path + "\" is the launcher; it is published as the self entry only");
      continue;
    }
    Job job;
    job.file = std::move(file);
    jobs.push_back(std::move(job));
  }

  Cache cache = ReadCache(release / kCacheName);
  PreviousRelease previous = ReadPreviousRelease(release / "files.xml");
  if (!previous.warning.empty()) report.warnings.push_back(previous.warning);

  const std::string tempSuffix = ".tmp-" + std::to_string(::getpid());
  uint64_t totalBytes = 0;
  for (Job& job : jobs) {
    job.manifestPath = ManifestPath::FromSlashed(job.file.path).Backslashed();
    job.target = release / (job.file.path + ".bz2");
    job.temp = job.target;
    job.temp += tempSuffix;
    totalBytes += job.file.size;
    auto hit = cache.entries.find(job.manifestPath);
    if (cache.level == options.level && hit != cache.entries.end() && hit->second.size == job.file.size &&
        hit->second.mtimeNs == job.file.mtimeNs) {
      struct stat st {};
      if (::stat(job.target.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) == hit->second.bz2Size)
        job.cached = &hit->second;
    }
    fs::create_directories(job.target.parent_path(), ec);
    if (ec) {
      report.errors.push_back("cannot create folder " + job.target.parent_path().string() + ": " + ec.message());
      return report;
    }
  }

  // Biggest files first, so no large file is left to run alone at the end.
  std::vector<size_t> order(jobs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return jobs[a].file.size > jobs[b].file.size; });
  unsigned workers = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  workers = static_cast<unsigned>(std::min<size_t>(workers, std::max<size_t>(1, jobs.size())));
  // A file of several blocks is shared: every free worker compresses its
  // next block, so one large file never runs on a single core.
  const uint64_t shareFrom = options.parallelFileBytes ? options.parallelFileBytes
                                                       : 4 * static_cast<uint64_t>(options.level) * 100000;
  std::atomic<size_t> next{0};
  std::atomic<size_t> filesDone{0};
  std::atomic<uint64_t> bytesDone{0};
  // Shared files still being read, oldest first; a worker that finds one
  // with nothing left to take drops it from the list, and whoever compresses
  // its last piece finishes it.
  std::mutex sharedMutex;
  std::deque<std::pair<std::shared_ptr<ParallelFile>, size_t>> shared;
  {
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
              TakeResult(jobs[fileJob], file->Result());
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
            auto made = std::make_shared<ParallelFile>(job.file.source, job.temp, options.level, &bytesDone);
            std::lock_guard lock(sharedMutex);
            shared.emplace_back(std::move(made), order[i]);
            continue;
          }
          RunJob(job, options.level, bytesDone);
          ++filesDone;
        }
      });
    }
    for (std::thread& t : pool) t.join();
  }
  for (Job& job : jobs) {
    if (!job.error.empty()) report.errors.push_back(job.error);
    else if (!job.done) report.errors.push_back("\"" + job.file.path + "\" was not compressed (internal error)");
  }
  if (!report.errors.empty()) {
    RemoveTemps(jobs);
    return report;
  }

  // The new .bz2 files reach the disk before any of them takes its name.
  int releaseFd = ::open(release.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (releaseFd >= 0) {
    ::syncfs(releaseFd);
    ::close(releaseFd);
  }
  for (Job& job : jobs) {
    if (job.reused) continue;
    if (::rename(job.temp.c_str(), job.target.c_str()) != 0) {
      report.errors.push_back("cannot move " + job.temp.string() + " into place: " + std::strerror(errno));
      RemoveTemps(jobs);
      return report;
    }
  }

  std::optional<double> previousStamp = previous.timestamp;
  if (cache.timestamp && (!previousStamp || *cache.timestamp > *previousStamp)) previousStamp = cache.timestamp;
  double now = options.clock ? options.clock() : SystemClock();
  std::optional<uint64_t> stamp = NextTimestamp(now, previousStamp);
  if (!stamp) {
    report.errors.push_back("the previous release's timestamp cannot be exceeded");
    return report;
  }

  Manifest manifest;
  manifest.timestamp = *stamp;
  Cache newCache;
  newCache.level = options.level;
  newCache.timestamp = BitsDouble(*stamp);
  std::set<std::string> published;
  for (const Job& job : jobs) {
    ManifestEntry entry{job.manifestPath, job.hash,          signKey ? job.sha256 : std::string(),
                        job.bz2Size,      job.file.critical, job.file.once,
                        job.file.size};
    if (job.isSelf) manifest.self = entry;
    else manifest.entries.push_back(entry);
    newCache.entries[job.manifestPath] = CacheEntry{job.file.size, job.file.mtimeNs, job.hash, job.bz2Size};
    published.insert(job.manifestPath);
    report.bytesIn += job.file.size;
    report.bytesOut += job.bz2Size;
    if (job.reused) ++report.reused;
    else report.compressed.push_back(job.manifestPath);
  }
  std::string error;
  std::string manifestText = ManifestXml(manifest);
  if (signKey) {
    // Manifest and signature are one file, written by one rename.
    const std::optional<Signing::Signature> signature = Signing::Sign(*signKey, manifestText, error);
    if (!signature) {
      report.errors.push_back("files.xml could not be signed: " + error);
      return report;
    }
    manifestText = ReleaseSignature::SignedManifest(manifestText, signKey->Public(), *signature);
    report.signedBy = Signing::ShortFingerprint(signKey->Public());
  }
  if (!WriteFileAtomically(release / "files.xml", manifestText, error)) {
    report.errors.push_back(error);
    return report;
  }

  // Only now that no manifest names them may the old files go.
  std::set<std::string> stale(previous.paths.begin(), previous.paths.end());
  for (const auto& [path, entry] : cache.entries) stale.insert(path);
  for (const std::string& path : stale) {
    if (published.count(path) || !SafeRelative(path)) continue;
    fs::path file = ManifestPath::FromManifest(path + ".bz2").Below(release);
    if (fs::remove(file, ec)) {
      ++report.removed;
      for (fs::path dir = file.parent_path(); dir != release && dir.has_relative_path(); dir = dir.parent_path())
        if (::rmdir(dir.c_str()) != 0) break;
    }
  }
  if (!WriteFileAtomically(release / kCacheName, CacheText(newCache), error)) report.warnings.push_back(error);

  report.files = jobs.size();
  report.timestamp = *stamp;
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  report.ok = true;
  return report;
}

}  // namespace Publish

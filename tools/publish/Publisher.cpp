/*
 * Carries out one publish from start to end: checks the folders and options, takes the release
 * lock, then scans, plans, compresses and installs. The stages share one Plan, whose jobs the
 * compress stage fills in and the install stage reads, and one Report, which gathers errors and
 * counts. Checks that need no compression come first, and a failing step returns the report with
 * its errors filled and ok still false. Compressed data stays under temporary names until every
 * job has succeeded.
 */
#include "publish/Publisher.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/Signing.h"
#include "platform/UniqueFd.h"
#include "publish/ChunkCache.h"
#include "publish/Install.h"
#include "publish/Plan.h"
#include "publish/Pool.h"
#include "publish/Rules.h"
#include "publish/Scan.h"

namespace fs = std::filesystem;

namespace Publish {
namespace {

double SystemClock() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Reads the whole file as bytes and leaves parsing to PrivateKeyFromPem. The caller puts the
// file's path in front of the message, so the text here does not repeat it.
Result<Signing::PrivateKey> ReadKeyFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail(std::string("cannot read it: ") + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  return Signing::PrivateKeyFromPem(text.str());
}

}  // namespace

Report Run(const Options& options) {
  Report report;
  auto started = std::chrono::steady_clock::now();
  std::error_code ec;

  fs::path game = fs::canonical(options.gameDir, ec);
  if (ec || !fs::is_directory(game)) {
    report.errors.push_back("game folder " + options.gameDir.string() +
                            " is not a readable folder");
    return report;
  }
  fs::create_directories(options.releaseDir, ec);
  // Resolved only after the folder exists, because canonical fails on a missing path. The
  // containment checks below compare paths by component and need links and dots resolved.
  fs::path release = fs::canonical(options.releaseDir, ec);
  if (ec || !fs::is_directory(release)) {
    report.errors.push_back("release folder " + options.releaseDir.string() + " cannot be created");
    return report;
  }
  // Two publishes into one release folder would interleave their renames.
  // The lock lasts as long as this descriptor.
  const UniqueFd lock(::open(release.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!lock || ::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
    report.errors.push_back("another publish is writing to " + release.string());
    return report;
  }
  {
    auto [g, r] = std::mismatch(game.begin(), game.end(), release.begin(), release.end());
    // Reaching the end of game means all its components begin release, so the same folder is
    // refused too. With game /srv/game, /srv/game/out is refused and /srv/game2 passes, since
    // whole components are compared.
    if (g == game.end()) {
      report.errors.push_back("the release folder must not lie inside the game folder");
      return report;
    }
  }
  if (options.level < 1 || options.level > 9) {
    report.errors.push_back("compression level must be 1 to 9");
    return report;
  }

  const bzip::ChunkParams chunkParams = bzip::ChunkParams::ForAverage(options.chunkAverage);
  std::optional<ChunkCache> chunkCache;
  if (options.deltaFrom > 0) {
    if (const std::string problem = chunkParams.Problem(); !problem.empty()) {
      report.errors.push_back("chunk size: " + problem);
      return report;
    }
    if (options.chunkCacheBytes > 0) {
      const fs::path folder =
          options.chunkCache.empty() ? ChunkCache::DefaultFolder() : options.chunkCache;
      // The cache folder may not exist yet, so only its existing part is resolved.
      const fs::path cache = fs::weakly_canonical(folder, ec);
      auto [r, c] = std::mismatch(release.begin(), release.end(), cache.begin(), cache.end());
      if (r == release.end()) {
        // Whatever lies in the release folder is served.
        report.errors.push_back("the chunk cache must not lie inside the release folder");
        return report;
      }
      chunkCache.emplace(cache, options.chunkCacheBytes);
    }
  }

  // The key is read before any work, so a wrong one costs nothing.
  std::optional<Signing::PrivateKey> signKey;
  if (options.signKey) {
    Result<Signing::PrivateKey> key = ReadKeyFile(*options.signKey);
    if (!key) {
      report.errors.push_back("signing key " + options.signKey->string() + ": " + key.message());
      return report;
    }
    signKey = std::move(key).value();
  }

  Rules rules;
  if (options.rulesFile) {
    Result<Rules> loaded = LoadRules(options.rulesFile->string());
    if (!loaded) {
      report.errors.push_back(loaded.message());
      return report;
    }
    rules = std::move(loaded).value();
  }

  // Plan, compress, install: each stage reports into the one report.
  PlanInput planInput;
  planInput.release = release;
  planInput.scan = ScanGameFolder(game, rules);
  planInput.self = options.self;
  planInput.level = options.level;
  // The process id sets this run's temporary files apart, for example a.bin.bz2.tmp-4711.
  planInput.tempSuffix = ".tmp-" + std::to_string(::getpid());
  Plan plan = MakePlan(std::move(planInput));
  report.errors = std::move(plan.errors);
  if (!report.errors.empty()) return report;
  report.warnings = plan.warnings;
  if (const Result<void> made = CreateTargetFolders(plan); !made) {
    report.errors.push_back(made.message());
    return report;
  }

  // Filled by position: these five values must match the order of PoolOptions' first members.
  PoolOptions pool{options.level, options.jobs, options.parallelFileBytes, options.progress,
                   options.engine};
  pool.deltaFrom = options.deltaFrom;
  pool.chunkParams = chunkParams;
  // The pool gets a bare pointer, so chunkCache must outlive CompressJobs; null means no chunk is
  // looked up or kept.
  pool.chunkCache = chunkCache ? &*chunkCache : nullptr;
  CompressJobs(plan.jobs, pool);
  // One failed job does not stop the others, so every failure is reported at once.
  for (const Job& job : plan.jobs) {
    if (!job.error.empty())
      report.errors.push_back(job.error);
    else if (!job.done)
      report.errors.push_back("\"" + job.file.path + "\" was not compressed (internal error)");
  }
  if (!report.errors.empty()) {
    // Temporary files of the jobs that succeeded go as well, as nothing is installed from a
    // partial set.
    RemoveTemps(plan);
    return report;
  }

  InstallInput install;
  install.release = release;
  install.level = options.level;
  install.signKey = signKey ? &*signKey : nullptr;
  install.now = options.clock ? options.clock() : SystemClock();
  Install(plan, install, report);
  if (!report.errors.empty()) return report;
  for (const Job& job : plan.jobs) report.indexed += job.indexManifestPath.empty() ? 0 : 1;
  if (chunkCache) {
    // The pool's threads have been joined by now, so none of them is still using the cache.
    chunkCache->Trim();
    report.chunksFromCache = chunkCache->Hits();
    report.chunksCompressed = chunkCache->Stores();
  }
  report.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  report.ok = true;
  return report;
}

}  // namespace Publish

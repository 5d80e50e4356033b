/*
 * Puts a finished publish into service in the release folder. The order is what keeps it
 * consistent: the data files take their final names, then files.xml is replaced, then files that
 * the new manifest does not name are deleted, and the cache is written last. The loop over the
 * jobs fills the manifest, the new cache and the sets of published and indexed paths, and the
 * cleanup compares old paths with those sets. An error up to the replacement of files.xml returns
 * before anything stale is deleted.
 */
#include "publish/Install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <system_error>

#include "formats/ManifestPath.h"
#include "formats/ReservedNames.h"
#include "platform/FileIo.h"
#include "platform/UniqueFd.h"
#include "session/ReleaseSignature.h"

namespace fs = std::filesystem;

namespace Publish {
namespace {

// Only names that could have come from a publish are ever deleted.
bool SafeRelative(const std::string& manifestPath) {
  // The paths come from the previous manifest and cache and are joined to the release folder for
  // deletion, so a path with any unsafe reason is left alone. The second test looks at the whole
  // path, not only its end.
  return ManifestPath::UnsafeReason(manifestPath).empty() &&
         manifestPath.find(".bz2;") == std::string::npos;
}

}  // namespace

void Install(Plan& plan, const InstallInput& input, Report& report) {
  const fs::path& release = input.release;
  std::vector<Job>& jobs = plan.jobs;
  // The new .bz2 files reach the disk before any of them takes its name.
  if (const UniqueFd folder(::open(release.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folder)
    ::syncfs(folder.Get());
  for (Job& job : jobs) {
    // A reused job keeps the .bz2 already in the folder, so there is nothing to rename.
    if (job.reused) continue;
    if (::rename(job.temp.c_str(), job.target.c_str()) != 0) {
      report.errors.push_back("cannot move " + job.temp.string() +
                              " into place: " + std::strerror(errno));
      RemoveTemps(plan);
      return;
    }
    // The index goes with its .bz2: until files.xml names both, neither is asked for.
    if (!job.indexManifestPath.empty() && !job.indexReused &&
        ::rename(job.indexTemp.c_str(), job.indexTarget.c_str()) != 0) {
      report.errors.push_back("cannot move " + job.indexTemp.string() +
                              " into place: " + std::strerror(errno));
      RemoveTemps(plan);
      return;
    }
  }

  // The later of the manifest's and the cache's timestamps counts: with 100 in the manifest and
  // 105 in the cache, the new one must exceed 105. Either may be absent.
  std::optional<double> previousStamp = plan.previous.timestamp;
  if (plan.cache.timestamp && (!previousStamp || *plan.cache.timestamp > *previousStamp))
    previousStamp = plan.cache.timestamp;
  std::optional<uint64_t> stamp = NextTimestamp(input.now, previousStamp);
  if (!stamp) {
    report.errors.push_back("the previous release's timestamp cannot be exceeded");
    return;
  }

  Manifest manifest;
  manifest.timestamp = *stamp;
  Cache newCache;
  newCache.level = input.level;
  // NextTimestamp gives the double's bits as an integer; the cache holds the double itself.
  newCache.timestamp = BitsDouble(*stamp);
  std::set<std::string> published;
  std::set<std::string> indexed;  // entries whose index files.xml names
  for (const Job& job : jobs) {
    ManifestEntry entry{job.manifestPath,
                        job.hash,
                        input.signKey ? job.sha256 : std::string(),
                        job.bz2Size,
                        job.file.critical,
                        job.file.once,
                        job.file.size,
                        job.indexManifestPath,
                        job.indexSize,
                        job.indexSha256};
    // The self entry has its own place in the manifest, but below it counts like any other job in
    // the cache, the published set and the totals.
    if (job.isSelf)
      manifest.self = entry;
    else
      manifest.entries.push_back(entry);
    newCache.entries[job.manifestPath] =
        CacheEntry{job.file.size, job.file.mtimeNs, job.hash, job.bz2Size};
    published.insert(job.manifestPath);
    if (!job.indexManifestPath.empty()) indexed.insert(job.manifestPath);
    report.bytesIn += job.file.size;
    report.bytesOut += job.bz2Size;
    if (job.reused)
      ++report.reused;
    else
      report.compressed.push_back(job.manifestPath);
  }
  std::string manifestText = ManifestXml(manifest);
  if (input.signKey) {
    // Manifest and signature are one file, written by one rename.
    const Result<Signing::Signature> signature = Signing::Sign(*input.signKey, manifestText);
    if (!signature) {
      report.errors.push_back("files.xml could not be signed: " + signature.message());
      return;
    }
    manifestText =
        ReleaseSignature::SignedManifest(manifestText, input.signKey->Public(), *signature);
    report.signedBy = Signing::ShortFingerprint(input.signKey->Public());
  }
  // The switch to the new release. Until this succeeds the old files.xml stays in place, so the
  // files it names must not be deleted before.
  if (const Result<void> written = FileIo::ReplaceFile(release / "files.xml", manifestText);
      !written) {
    report.errors.push_back(written.message());
    return;
  }

  // Only now that no manifest names them may the old files go.
  std::set<std::string> stale(plan.previous.paths.begin(), plan.previous.paths.end());
  for (const auto& [path, entry] : plan.cache.entries) stale.insert(path);
  for (const std::string& path : stale) {
    // An index no entry names any more goes too (a file that shrank below
    // the threshold, or went).
    if (!indexed.count(path) && SafeRelative(path)) {
      std::error_code ignored;
      fs::remove(ManifestPath::FromManifest(path + std::string(ReservedNames::kIndexSuffix))
                     .Below(release),
                 ignored);
    }
    // A path still published keeps its .bz2, even when its index was just removed above.
    if (published.count(path) || !SafeRelative(path)) continue;
    fs::path file = ManifestPath::FromManifest(path + ".bz2").Below(release);
    std::error_code ec;
    if (fs::remove(file, ec)) {
      ++report.removed;
      // Removes folders the deletion left empty, from the inside out: after a/b/c.bz2 it tries
      // a/b, then a, and stops at the release folder. rmdir refuses a folder that still holds
      // something, which ends the climb.
      for (fs::path dir = file.parent_path(); dir != release && dir.has_relative_path();
           dir = dir.parent_path())
        if (::rmdir(dir.c_str()) != 0) break;
    }
  }
  // Only a warning, since the new release is already in place by now.
  if (const Result<void> written = FileIo::ReplaceFile(release / kCacheName, CacheText(newCache));
      !written)
    report.warnings.push_back(written.message());

  report.files = jobs.size();
  report.timestamp = *stamp;
}

}  // namespace Publish

/*
 * Builds the plan from the manifest: names that look like download leftovers are gathered with the
 * launcher's own and resolved against root, then the timestamps or the caller's flag decide on a
 * full check, which may reset the backup folder.
 */
#include "session/PlanStage.h"

#include <system_error>
#include <vector>

#include "session/Downloads.h"

namespace PlanStage {

Plan Make(const Manifest& manifest, const std::filesystem::path& root, bool forceFullCheck,
          bool backup, int64_t storedTimestamp) {
  // Only names the clean-up could take for its own are kept.
  std::vector<Text> named;
  for (const File& f : manifest.entries) {
    if (Downloads::NamedLikePart(f.path)) named.push_back(f.path);
  }
  if (manifest.self) {
    named.push_back(manifest.self->path);
    named.push_back(manifest.self->path + u".new");
  }
  Plan plan;
  plan.current = Downloads::CurrentFiles(root, named);
  plan.fullCheck =
      forceFullCheck || ManifestReader::IsNewer(manifest.newTimestamp, storedTimestamp);
  if (plan.fullCheck && backup) {
    const std::filesystem::path folder = root.empty() ? "backup" : root / "backup";
    // Errors of both calls are dropped, so a backup folder that cannot be emptied or created does
    // not stop the plan.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directory(folder, ignored);
  }
  return plan;
}

}  // namespace PlanStage

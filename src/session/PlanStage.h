#pragma once
// Between reading the list and checking the files: what the session will do
// with this release.
#include <cstdint>
#include <filesystem>
#include <set>

#include "session/Manifest.h"

namespace PlanStage {

struct Plan {
  // The files the list names (the launcher and its ".new" included) that the
  // clean-up after a successful download could take for its own leftovers.
  std::set<std::filesystem::path> current;
  // Every file is read whole and compared by digest (a newer release, or the
  // Full check button); otherwise only by size and presence where allowed.
  bool fullCheck = false;
};

// With backup, a full check starts from an empty "backup" folder below root.
Plan Make(const Manifest& manifest, const std::filesystem::path& root, bool forceFullCheck,
          bool backup, int64_t storedTimestamp);

}  // namespace PlanStage

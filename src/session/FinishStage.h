#pragma once
// The session's last stage after a successful download: what interrupted
// runs left is removed, and a newer release's timestamp is stored in data.dat.
#include <cstdint>
#include <filesystem>
#include <set>

#include "formats/Result.h"
#include "platform/Text.h"

namespace FinishStage {

struct Installed {
  std::filesystem::path root;            // the installation folder (empty: the working directory)
  std::filesystem::path launcherFolder;  // data.dat's folder is found from here
  Text gamePath;
  std::set<std::filesystem::path> current;  // the files the list names
  int64_t newTimestamp = 0;
};

// Stores the new timestamp in storedTimestamp once data.dat holds it; fails
// (saying why) when data.dat could not be written. A launcher kept from
// before a self-update is removed: this launcher has now completed a session.
Result<void> Complete(const Installed& installed, int64_t& storedTimestamp);

// Removes the regular files named *.quarnel-previous in the launcher folder
// (the launchers self-updates replaced), never the running executable.
void RemovePreviousLaunchers(const std::filesystem::path& launcherFolder,
                             const std::filesystem::path& running);

}  // namespace FinishStage

#include "session/FinishStage.h"

#include <system_error>

#include "session/Downloads.h"
#include "session/Manifest.h"
#include "session/Settings.h"

namespace FinishStage {

Result<void> Complete(const Installed& installed, int64_t& storedTimestamp) {
  // What interrupted runs left (partial files, resume records) would stay
  // forever; after a successful download every entry is complete.
  Downloads::RemoveStaleParts(installed.root, installed.current);
  if (!ManifestReader::IsNewer(installed.newTimestamp, storedTimestamp)) return {};
  const std::filesystem::path dataDat = DataDatPath(installed.launcherFolder, installed.gamePath);
  // data.dat lives beside the game program, whose folder may not exist yet
  // when nothing had to be downloaded.
  if (IsConfinedPath(installed.gamePath)) {
    std::error_code ignored;
    std::filesystem::create_directories(dataDat.parent_path(), ignored);
  }
  if (const Result<void> written = WriteDataDat(dataDat, installed.newTimestamp); !written) {
    return Fail("data.dat could not be written: " + written.message());
  }
  storedTimestamp = installed.newTimestamp;
  return {};
}

}  // namespace FinishStage

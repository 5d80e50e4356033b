#include "session/FinishStage.h"

#include <system_error>

#include "formats/ReservedNames.h"
#include "platform/SelfProcess.h"
#include "session/Downloads.h"
#include "session/Manifest.h"
#include "session/Settings.h"

namespace FinishStage {

Result<void> Complete(const Installed& installed, int64_t& storedTimestamp) {
  // What interrupted runs left (partial files, resume records) would stay
  // forever; after a successful download every entry is complete.
  Downloads::RemoveStaleParts(installed.root, installed.current);
  const std::string running = SelfProcess::ExecutablePath();
  RemovePreviousLaunchers(installed.launcherFolder,
                          std::filesystem::path(std::u8string(running.begin(), running.end())));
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

void RemovePreviousLaunchers(const std::filesystem::path& launcherFolder,
                             const std::filesystem::path& running) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::weakly_canonical(running, error);
  for (std::filesystem::directory_iterator it(launcherFolder.empty() ? "." : launcherFolder, error),
       end;
       !error && it != end; it.increment(error)) {
    const std::u8string name = it->path().filename().u8string();
    const std::u8string_view suffix(
        reinterpret_cast<const char8_t*>(ReservedNames::kPreviousSuffix.data()),
        ReservedNames::kPreviousSuffix.size());
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
    std::error_code ignored;
    // A link or a folder under that name is none of ours.
    if (!it->is_regular_file(ignored) || it->is_symlink(ignored)) continue;
    if (std::filesystem::weakly_canonical(it->path(), ignored) == self) continue;
    std::filesystem::remove(it->path(), ignored);
  }
}

}  // namespace FinishStage

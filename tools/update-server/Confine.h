#pragma once
// Keeps every request inside the release folder.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formats/Result.h"
#include "platform/UniqueFd.h"

namespace UpdateServer {

// The relative '/'-separated form of a requested name, or nullopt when the
// launcher's path rule (formats/ManifestPath.h) refuses it.
std::optional<std::string> NormaliseName(std::string_view name);

struct ServedFile {
  std::string relative;  // normalised name below the root
  uint64_t size = 0;
  dev_t dev = 0;
  ino_t ino = 0;
};

// The release folder, held open; files are opened below it only.
class RootDir {
 public:
  RootDir() = default;
  RootDir(const RootDir&) = delete;
  RootDir& operator=(const RootDir&) = delete;
  ~RootDir();

  Result<void> Open(const std::string& path);
  // Opens a normalised name as a regular file that, links followed, stays
  // below the root; fills `file`. Returns the descriptor, closed when none.
  UniqueFd OpenBelow(const std::string& relative, ServedFile& file) const;
  // Checks a name without keeping it open.
  std::optional<ServedFile> Resolve(const std::string& relative) const;

 private:
  UniqueFd OpenByPath(const std::string& relative) const;
  std::string path_;  // absolute, links not resolved
};

}  // namespace UpdateServer

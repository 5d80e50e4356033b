#pragma once
// Keeps every request inside the release folder.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace UpdateServer {

// The relative '/'-separated form of a requested name, or nullopt when it is
// refused: empty, absolute, a drive letter or any ':', NUL or other control
// bytes, an empty, "." or ".." segment. Backslashes count as '/'.
std::optional<std::string> NormaliseName(std::string_view name);

struct ServedFile {
  std::string path;  // canonical, below the root
  uint64_t size = 0;
  dev_t dev = 0;
  ino_t ino = 0;
};

// Resolves a normalised name below `root` (canonical, no trailing '/'):
// the file must exist, be a regular file and, links followed, stay below root.
std::optional<ServedFile> Resolve(const std::string& root, const std::string& relative);

}  // namespace UpdateServer

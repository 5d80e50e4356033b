#pragma once
// Walks a game folder into the sorted list of files a release carries, and
// collects every name the launcher could not represent.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "publish/Rules.h"

namespace Publish {

struct SourceFile {
  std::string path;  // relative, '/' separators, UTF-8
  std::filesystem::path source;
  uint64_t size = 0;
  int64_t mtimeNs = 0;
  bool critical = false;
  bool once = false;
};

struct ScanResult {
  std::vector<SourceFile> files;      // sorted by manifest path bytes
  std::vector<std::string> refusals;  // one message per offending name
};

// Longest manifest path the launcher's converters pass whole.
constexpr size_t kMaxPathBytes = 4094;

// Why `name` (one path segment) cannot travel in a manifest; empty if it can.
// A relative path becomes the manifest's form through formats/ManifestPath.h.
std::string CheckName(std::string_view name);

// A file's modification time in nanoseconds, as the publish cache records it.
int64_t MtimeNs(const struct stat& st);

ScanResult ScanGameFolder(const std::filesystem::path& root, const Rules& rules);

}  // namespace Publish

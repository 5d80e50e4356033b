#pragma once
// Manifest paths on the local file system: backslash-separated text relative
// to the installation folder.
#include <filesystem>
#include <string>

#include "platform/Text.h"

namespace Paths {

// Why a manifest path may not be used, or empty when it is safe: it must stay
// inside the installation folder (no absolute path, drive letter, "..", ".",
// empty segment, NUL or ':' stream name).
std::string UnsafeReason(const Text& path);
// The entry's file below root ("\" and "/" both separate segments).
std::filesystem::path Local(const std::filesystem::path& root, const Text& path);

}  // namespace Paths

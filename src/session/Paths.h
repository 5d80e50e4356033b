#pragma once
// Manifest and settings paths held as the session's UTF-16 texts; the rule
// and the conversions themselves live in formats/ManifestPath.h.
#include <filesystem>
#include <string>

#include "platform/Text.h"

namespace Paths {

// Why the path may not be used, or empty when it is safe (the manifest path
// rule; a lone surrogate counts as text that is not UTF-8).
std::string UnsafeReason(const Text& path);
// The entry's file below root ("\" and "/" both separate segments).
std::filesystem::path Local(const std::filesystem::path& root, const Text& path);
// The same path below its root as UTF-8 with "/" between segments, written
// over out (whose room is reused: no allocation per entry); returns where the
// file's own name starts (0: in the root itself).
size_t LocalName(const Text& path, std::string& out);

}  // namespace Paths

#pragma once
// The download phase's requests: single GETs for big entries, POST batches to
// download.php for the rest, and the directories the entries need.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "session/WorkList.h"

namespace Downloads {

// A batch is closed once the sum of its sizes passes this.
constexpr uint64_t kBatchLimit = 20971520;

// baseUrl + the percent-encoded path with '/' between segments + ".bz2".
std::string BigEntryUrl(const Text& baseUrl, const Text& path);
// "files=" + the percent-encoded list "p1.bz2;p2.bz2" (backslashes kept).
std::string BatchBody(const std::vector<Text>& paths);
// Creates every folder the entries' paths name below root, parents first.
// On failure shows a box (text: the folder, caption: the error number) and
// returns false.
bool CreateEntryDirectories(const WorkList& list, const std::filesystem::path& root);

}  // namespace Downloads

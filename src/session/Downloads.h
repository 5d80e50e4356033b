#pragma once
// The download phase's requests: single GETs for big entries, POST batches to
// download.php for the rest, and the directories the entries need.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "session/WorkList.h"

namespace Downloads {

// A batch is closed once the sum of its sizes passes this.
constexpr uint64_t kBatchLimit = 20971520;
// A batch never carries more names, nor a longer body ("files=" and the
// percent-encoded list counted), than this: the bounds update-server and
// download.php apply by default.
constexpr size_t kBatchMaxNames = 5000;
constexpr size_t kBatchMaxBody = 1048576;

// One POST of the download phase: the entries [begin, end) of the list.
struct Batch {
  size_t begin = 0;
  size_t end = 0;
  std::string body;
};

// The batch that starts at entry begin of list, end being the index of the
// sentinel. The sizes close it once their sum passes kBatchLimit (the entry
// that passes it included); an entry that would take it past kBatchMaxNames
// or kBatchMaxBody starts the next one instead. Never empty when begin < end.
Batch NextBatch(const WorkList& list, size_t begin, size_t end);
// Every batch from begin to end, in order.
std::vector<Batch> PlanBatches(const WorkList& list, size_t begin, size_t end);

// The address of an entry's stream: baseUrl + the path (backslashes as "/")
// with ".bz2", percent-encoded as a whole. A big entry's GET keeps "/"
// between the segments; the launcher's own entry sends it as "%2F".
enum class Slashes { kBetweenSegments, kEncoded };
std::string EntryUrl(std::string_view baseUrl, std::string_view pathUtf8, Slashes slashes);
// "files=" + the percent-encoded list "p1.bz2;p2.bz2" (backslashes kept).
std::string BatchBody(const std::vector<Text>& paths);
// Whether RemoveStaleParts could take a file by this manifest path for one of
// its own: its text holds a partial file's or a resume record's suffix.
bool NamedLikePart(const Text& path);
// Of the files the manifest names, those RemoveStaleParts could take for its
// own (NamedLikePart), below root (root empty: the working directory), in the
// form it compares. Only these can ever be looked up, so a list of many
// thousand files costs no set of them.
std::set<std::filesystem::path> CurrentFiles(const std::filesystem::path& root,
                                             const std::vector<Text>& paths);
// Deletes what interrupted downloads left below root: every partial file
// ("NAME.quarnel-part") and resume record ("NAME.quarnel-resume") that is not
// itself a file the manifest names (current). Meant for the end of a
// successful phase, when every entry is complete and none of them is needed
// any more. Links are not followed. Returns how many were deleted.
size_t RemoveStaleParts(const std::filesystem::path& root,
                        const std::set<std::filesystem::path>& current);

// Creates every folder the entries' paths name below root, parents first.
// On failure shows a box (text: the folder, caption: the error number) and
// returns false.
bool CreateEntryDirectories(const WorkList& list, const std::filesystem::path& root);

}  // namespace Downloads

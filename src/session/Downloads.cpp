#include "session/Downloads.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "formats/ManifestPath.h"
#include "formats/ReservedNames.h"
#include "platform/MessageBox.h"
#include "session/FileSink.h"
#include "session/Paths.h"
#include "session/Resume.h"
#include "session/Transfer.h"
#include "session/Utf8.h"

namespace Downloads {

std::string EntryUrl(std::string_view baseUrl, std::string_view pathUtf8, Slashes slashes) {
  const std::string escaped =
      Transfer::Escape(ManifestPath::FromManifest(pathUtf8).Slashed() + ".bz2");
  std::string url(baseUrl);
  url.reserve(url.size() + escaped.size());
  for (size_t at = 0; at < escaped.size(); ++at) {
    if (slashes == Slashes::kBetweenSegments && escaped.compare(at, 3, "%2F") == 0) {
      url += '/';
      at += 2;
    } else {
      url += escaped[at];
    }
  }
  return url;
}

std::string BatchBody(const std::vector<Text>& paths) {
  std::string list;
  for (const Text& p : paths) {
    list += ToUtf8(p);
    list += ".bz2;";
  }
  if (!list.empty()) list.pop_back();
  return "files=" + Transfer::Escape(list);
}

namespace {
// Length of the percent-encoded form of bytes (see Transfer::Escape).
size_t EscapedLength(std::string_view bytes) {
  size_t n = 0;
  for (unsigned char c : bytes) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    n += plain ? 1 : 3;
  }
  return n;
}
}  // namespace

Batch NextBatch(const WorkList& list, size_t begin, size_t end) {
  Batch batch{begin, begin, {}};
  std::vector<Text> names;
  size_t count = 0;
  uint64_t sum = 0;
  size_t bodyLength = std::char_traits<char>::length("files=");
  for (size_t index = begin; index < end; ++index) {
    const File& entry = list[index];
    const std::string_view name = ToUtf8(entry.path);
    // The name, ".bz2" and, after the first, the "%3B" that separates it.
    const size_t entryLength = EscapedLength(name) + 4 + (count == 0 ? 0 : 3);
    if (count > 0 && (count == kBatchMaxNames || bodyLength + entryLength > kBatchMaxBody)) break;
    bodyLength += entryLength;
    ++count;
    names.push_back(entry.path);
    batch.end = index + 1;
    // The batch closes as soon as the sum passes the limit, so it cannot overflow.
    sum += static_cast<uint64_t>(entry.size);
    if (sum > kBatchLimit) break;
  }
  batch.body = BatchBody(names);
  return batch;
}

std::vector<Batch> PlanBatches(const WorkList& list, size_t begin, size_t end) {
  std::vector<Batch> batches;
  while (begin < end) {
    batches.push_back(NextBatch(list, begin, end));
    begin = batches.back().end;
  }
  return batches;
}

namespace {
std::filesystem::path Base(const std::filesystem::path& root) { return root.empty() ? "." : root; }
}  // namespace

bool NamedLikePart(const Text& path) {
  // Normalising a path only drops segments, so a file name that ends in a
  // suffix after it held the suffix before.
  auto holds = [&](std::string_view suffix) {
    return std::search(path.begin(), path.end(), suffix.begin(), suffix.end(),
                       [](char16_t a, char b) { return a == static_cast<unsigned char>(b); }) !=
           path.end();
  };
  return holds(ReservedNames::kPartSuffix) || holds(ReservedNames::kResumeSuffix);
}

std::set<std::filesystem::path> CurrentFiles(const std::filesystem::path& root,
                                             const std::vector<Text>& paths) {
  std::set<std::filesystem::path> files;
  for (const Text& p : paths) {
    if (NamedLikePart(p)) files.insert(Paths::Local(Base(root), p).lexically_normal());
  }
  return files;
}

size_t RemoveStaleParts(const std::filesystem::path& root,
                        const std::set<std::filesystem::path>& current) {
  namespace fs = std::filesystem;
  const std::string_view partSuffix = ReservedNames::kPartSuffix;
  const std::string_view recordSuffix = ReservedNames::kResumeSuffix;
  size_t removed = 0;
  std::error_code error;
  fs::recursive_directory_iterator it(Base(root), fs::directory_options::skip_permission_denied,
                                      error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::path& file = it->path();
    const std::string name = file.filename().string();
    const bool ours = (name.size() > partSuffix.size() && name.ends_with(partSuffix)) ||
                      (name.size() > recordSuffix.size() && name.ends_with(recordSuffix));
    if (!ours) continue;
    std::error_code ignored;
    if (!it->is_regular_file(ignored) || it->is_symlink(ignored)) continue;
    // A game file that happens to carry the suffix stays.
    if (current.count(file.lexically_normal()) > 0) continue;
    if (fs::remove(file, ignored)) ++removed;
  }
  return removed;
}

bool CreateEntryDirectories(const WorkList& list, const std::filesystem::path& root) {
  // Ordinal order of the UTF-16 names puts every folder after its parents.
  std::set<Text> folders;
  for (const File& f : list) {
    // Either separator ends a folder, as everywhere a manifest path is read.
    const size_t last = f.path.find_last_of(u"\\/");
    if (last == Text::npos) continue;
    for (size_t at = f.path.find_first_of(u"\\/"); at != Text::npos && at <= last;
         at = f.path.find_first_of(u"\\/", at + 1)) {
      folders.insert(f.path.substr(0, at));
    }
  }
  for (const Text& folder : folders) {
    const std::filesystem::path local = Paths::Local(root, folder);
    std::error_code error;
    if (std::filesystem::is_directory(local, error)) continue;
    // The number in the box is the system's error code.
    std::filesystem::create_directory(local, error);
    if (error) {
      ShowMessage(folder, TextCodec::Ascii(std::to_string(error.value())), MsgIcon::None);
      return false;
    }
  }
  return true;
}

}  // namespace Downloads

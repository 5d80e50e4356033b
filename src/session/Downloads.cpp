#include "session/Downloads.h"

#include <sys/stat.h>

#include <cerrno>
#include <set>

#include "formats/ManifestPath.h"
#include "platform/MessageBox.h"
#include "session/Paths.h"
#include "session/Transfer.h"
#include "session/Utf8.h"

namespace Downloads {

std::string BigEntryUrl(const Text& baseUrl, const Text& path) {
  const std::string slashed = ManifestPath::FromManifest(ToUtf8(path)).Slashed();
  std::string url = TextCodec::Utf8(baseUrl) + Transfer::Escape(slashed) + ".bz2";
  for (size_t at = url.find("%2F"); at != std::string::npos; at = url.find("%2F", at + 1)) {
    url.replace(at, 3, "/");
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
    struct stat st {};
    if (::stat(local.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (::mkdir(local.c_str(), 0777) != 0) {
      ShowMessage(folder, TextCodec::Ascii(std::to_string(errno)), MsgIcon::None);
      return false;
    }
  }
  return true;
}

}  // namespace Downloads

#include "session/Paths.h"

namespace Paths {

std::string UnsafeReason(const Text& path) {
  if (path.empty()) return "empty path";
  if (path.find(u'\0') != Text::npos) return "NUL in path";
  if (path.find(u':') != Text::npos) return "drive letter or stream name";
  if (path.front() == u'\\' || path.front() == u'/') return "absolute path";
  const std::u16string_view whole(path);
  size_t start = 0;
  while (true) {
    const size_t end = whole.find_first_of(u"\\/", start);
    const std::u16string_view segment =
        whole.substr(start, end == Text::npos ? Text::npos : end - start);
    if (segment.empty()) return "empty segment";
    if (segment == u"..") return "\"..\" segment";
    if (segment == u".") return "\".\" segment";
    if (end == Text::npos) return {};
    start = end + 1;
  }
}

std::filesystem::path Local(const std::filesystem::path& root, const Text& path) {
  std::string bytes = TextCodec::Utf8(path);
  for (char& c : bytes) {
    if (c == '\\') c = '/';
  }
  return root.empty() ? std::filesystem::path(bytes) : root / bytes;
}

}  // namespace Paths

#include "session/Paths.h"

namespace Paths {

std::string UnsafeReason(const Text& path) {
  if (path.empty()) return "empty path";
  // One pass over the path (a manifest has thousands); the reasons are then
  // given in a fixed order, whichever comes first in the text.
  bool nul = false;
  bool colon = false;
  const char* segmentReason = nullptr;
  size_t segmentStart = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    const char16_t c = i < path.size() ? path[i] : u'/';  // the end closes the last segment
    if (c == u'\0') nul = true;
    if (c == u':') colon = true;
    if (c != u'\\' && c != u'/') continue;
    const std::u16string_view segment(path.data() + segmentStart, i - segmentStart);
    if (segmentReason == nullptr) {
      if (segment.empty()) segmentReason = "empty segment";
      else if (segment == u"..") segmentReason = "\"..\" segment";
      else if (segment == u".") segmentReason = "\".\" segment";
    }
    segmentStart = i + 1;
  }
  if (nul) return "NUL in path";
  if (colon) return "drive letter or stream name";
  if (path.front() == u'\\' || path.front() == u'/') return "absolute path";
  return segmentReason != nullptr ? segmentReason : std::string();
}

std::filesystem::path Local(const std::filesystem::path& root, const Text& path) {
  std::string bytes = TextCodec::Utf8(path);
  for (char& c : bytes) {
    if (c == '\\') c = '/';
  }
  return root.empty() ? std::filesystem::path(bytes) : root / bytes;
}

}  // namespace Paths

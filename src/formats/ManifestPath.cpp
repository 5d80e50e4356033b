#include "formats/ManifestPath.h"

#include <algorithm>

#include "formats/Utf8Format.h"

namespace {
bool IsSeparator(char c) { return c == '\\' || c == '/'; }
}  // namespace

ManifestPath ManifestPath::FromManifest(std::string_view text) {
  return ManifestPath(std::string(text));
}

ManifestPath ManifestPath::FromSlashed(std::string_view relative) {
  std::string text(relative);
  std::replace(text.begin(), text.end(), '/', '\\');
  return ManifestPath(std::move(text));
}

std::string_view ManifestPath::UnsafeReason(std::string_view text) {
  if (text.empty()) return "empty path";
  // One pass over the path (a manifest has thousands); the reasons are then
  // given in a fixed order, whichever comes first in the text.
  bool nul = false;
  bool control = false;
  bool colon = false;
  bool nonAscii = false;
  std::string_view segmentReason;
  size_t segmentStart = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '/';  // the end closes the last segment
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0)
      nul = true;
    else if (byte < 0x20 || byte == 0x7F)
      control = true;
    else if (byte >= 0x80)
      nonAscii = true;
    else if (c == ':')
      colon = true;
    if (!IsSeparator(c)) continue;
    const std::string_view segment = text.substr(segmentStart, i - segmentStart);
    if (segmentReason.empty()) {
      if (segment.empty())
        segmentReason = "empty segment";
      else if (segment == "..")
        segmentReason = "\"..\" segment";
      else if (segment == ".")
        segmentReason = "\".\" segment";
    }
    segmentStart = i + 1;
  }
  if (nul) return "NUL in path";
  if (nonAscii && !Utf8Format::IsValid(text)) return "not valid UTF-8";
  if (control) return "control character";
  if (colon) return "drive letter or stream name";
  if (IsSeparator(text.front())) return "absolute path";
  return segmentReason;
}

std::string ManifestPath::Slashed() const {
  std::string out = text_;
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::filesystem::path ManifestPath::Below(const std::filesystem::path& root) const {
  // The path is UTF-8: built from char8_t so that Windows, whose paths are
  // wide, decodes it as such instead of byte by byte.
  const std::string slashed = Slashed();
  const std::filesystem::path relative(std::u8string(slashed.begin(), slashed.end()));
  return root.empty() ? relative : root / relative;
}

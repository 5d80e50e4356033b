#include "session/Paths.h"

#include "formats/ManifestPath.h"

namespace Paths {

namespace {
bool HasLoneSurrogate(const Text& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0xD800 || c > 0xDFFF) continue;
    if (c > 0xDBFF || i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
      return true;
    ++i;
  }
  return false;
}
}  // namespace

std::string UnsafeReason(const Text& path) {
  const std::string_view reason = ManifestPath::UnsafeReason(TextCodec::Utf8(path));
  // The UTF-8 form hides a lone surrogate behind U+FFFD; it ranks where bytes
  // that are not UTF-8 do, right after a NUL.
  if (reason != "NUL in path" && HasLoneSurrogate(path)) return "not valid UTF-8";
  return std::string(reason);
}

std::filesystem::path Local(const std::filesystem::path& root, const Text& path) {
  return ManifestPath::FromManifest(TextCodec::Utf8(path)).Below(root);
}

size_t LocalName(const Text& path, std::string& out) {
  out.clear();
  TextCodec::AppendUtf8(path, out);
  size_t name = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\\' || out[i] == '/') {
      out[i] = '/';
      name = i + 1;
    }
  }
  return name;
}

}  // namespace Paths

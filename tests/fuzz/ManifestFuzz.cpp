// The manifest reader over arbitrary files.xml bytes: it may refuse them, but
// every entry it hands the session names a file inside the installation folder
// and has a usable size. The path check here is written independently of the
// reader's own, so a gap in either shows.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "platform/Text.h"
#include "session/Manifest.h"

namespace {

bool StaysInside(const Text& path) {
  if (path.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t end = path.find_first_of(u"\\/", start);
    std::u16string_view segment =
        std::u16string_view(path).substr(start, end == Text::npos ? end : end - start);
    if (segment.empty() || segment == u"." || segment == u"..") return false;
    for (char16_t c : segment) {
      if (c == u'\0' || c == u':') return false;
    }
    if (end == Text::npos) return true;
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::DropMessageBoxes();
  const Result<Manifest> read = ManifestReader::Read(std::string(Fuzz::AsText(data, size)));
  if (!read) {
    Fuzz::Check(!read.message().empty(), "manifest refused without a reason");
    return 0;  // refused with a message: the session ends cleanly
  }
  const Manifest& manifest = *read;
  for (const File& entry : manifest.entries) {
    Fuzz::Check(StaysInside(entry.path),
                "manifest entry leaves the installation folder: " + TextCodec::Utf8(entry.path));
    Fuzz::Check(entry.size >= 0, "manifest entry with a negative size");
  }
  return 0;
}

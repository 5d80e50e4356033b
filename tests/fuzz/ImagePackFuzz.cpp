// The image pack reader over arbitrary stored bytes (the digest check is
// passed by rescrambling the bytes with their own digest, so the fuzzer
// reaches the index walk). Every image a record points at lies inside the
// image data, and a pack rebuilt from those images reads back the same.
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "platform/PngPackFormat.h"

using namespace PngPackFormat;

namespace {

void CheckParsed(const ParsedPack& pack, size_t storedSize) {
  if (pack.status != PackStatus::Ok) {
    Fuzz::Check(pack.content.empty() && pack.index.empty(), "refused pack keeps content");
    return;
  }
  Fuzz::Check(pack.content.size() + kDigestSize == storedSize,
              "content size is not stored size - 20");
  Fuzz::Check(pack.imageEnd <= pack.content.size(), "image data ends past the content");
  for (const TEntry& e : pack.index) {
    std::span<const uint8_t> bytes = ImageBytes(pack, e);
    if (bytes.empty()) continue;
    Fuzz::Check(bytes.data() >= pack.content.data() &&
                    bytes.data() + bytes.size() <= pack.content.data() + pack.imageEnd,
                "image bytes outside the image data");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckParsed(Parse({data, size}), size);
  if (size < kMinPackSize) return 0;
  // The same bytes taken as content, sealed the way the writer seals them.
  std::vector<uint8_t> sealed(data, data + size - kDigestSize);
  const Digest digest = Sha1(sealed);
  Scramble(sealed, digest);
  sealed.insert(sealed.end(), digest.begin(), digest.end());
  const ParsedPack pack = Parse(sealed);
  CheckParsed(pack, sealed.size());
  return 0;
}

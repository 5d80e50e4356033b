/*
 * Packs PNG images into one scrambled block that can check itself, and takes such a block apart
 * again. Write lays the images end to end, adds the index, hashes that clear content, scrambles it
 * with the hash and appends the hash. Parse goes the other way: it splits off the digest,
 * unscrambles a copy, compares hashes and only then reads the index backwards. ImageBytes cuts an
 * image out of a parsed pack, which must outlive the returned span.
 */
#include "platform/PngPackFormat.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "platform/Digest.h"

namespace PngPackFormat {
namespace {

// Built byte by byte, so neither alignment nor the host's byte order matters: 10 27 00 00 gives
// 0x2710. The caller guarantees four readable bytes.
uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void AppendLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

TEntry ReadEntry(const uint8_t* p) {
  TEntry e;
  e.Id = static_cast<int32_t>(ReadLe32(p));
  e.Reserved = ReadLe32(p + 4);
  e.Offset = ReadLe32(p + 8);
  return e;
}

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

}  // namespace

const char* Describe(PackStatus status) {
  switch (status) {
    case PackStatus::Ok:
      return "intact";
    case PackStatus::TooShort:
      return "too short to hold an index";
    case PackStatus::DigestMismatch:
      return "digest mismatch";
    case PackStatus::BrokenIndex:
      return "index does not end at an offset-0 record";
  }
  return "unknown";
}

// Throws when any step fails, so no caller compares or scrambles with a half-made digest.
Digest Sha1(std::span<const uint8_t> bytes) {
  static_assert(kDigestSize == 20, "the pack's digest is SHA-1");
  Digest out{};
  DigestContext ctx(DigestKind::Sha1);
  if (!ctx.Init() || !ctx.Update(bytes.data(), bytes.size()) || !ctx.Final(out.data())) {
    throw std::runtime_error("SHA-1 is not available");
  }
  return out;
}

void Scramble(std::span<uint8_t> bytes, const Digest& digest) {
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= digest[i % kDigestSize];
}

ParsedPack Parse(std::span<const uint8_t> stored) {
  ParsedPack pack;
  if (stored.size() < kMinPackSize) {
    pack.status = PackStatus::TooShort;
    return pack;
  }
  const size_t n = stored.size() - kDigestSize;
  Digest digest;
  std::copy_n(stored.begin() + static_cast<std::ptrdiff_t>(n), kDigestSize, digest.begin());
  pack.content.assign(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(n));
  Scramble(pack.content, digest);
  // The digest covers the clear content, so this check works only after unscrambling.
  if (Sha1(pack.content) != digest) {
    pack = ParsedPack{PackStatus::DigestMismatch};
    return pack;
  }
  // Walk the records from the end of the content towards its start until the
  // record with offset 0; a walk that would step before the content is broken.
  size_t pos = n - kEntrySize;
  // Images of 100 and 50 bytes give 174 content bytes: the walk reads the record at 162 (offset
  // 100), then the one at 150 (offset 0), and 150 becomes imageEnd.
  for (;;) {
    const TEntry entry = ReadEntry(pack.content.data() + pos);
    pack.index.push_back(entry);
    if (entry.Offset == 0) break;
    if (pos < kEntrySize) {
      pack = ParsedPack{PackStatus::BrokenIndex};
      return pack;
    }
    pos -= kEntrySize;
  }
  pack.imageEnd = pos;
  return pack;
}

std::span<const uint8_t> ImageBytes(const ParsedPack& pack, const TEntry& entry) {
  // Keeps the subtraction below from wrapping; an offset equal to imageEnd is already outside.
  if (entry.Offset >= pack.imageEnd) return {};
  return std::span<const uint8_t>(pack.content).subspan(entry.Offset, pack.imageEnd - entry.Offset);
}

std::vector<uint8_t> Write(const std::vector<PackImage>& images) {
  if (images.empty()) throw std::invalid_argument("an image pack needs at least one image");
  std::vector<uint8_t> content;
  std::vector<uint32_t> offsets;
  for (const PackImage& image : images) {
    // An empty image would share offset 0 with the first and cut the index short.
    if (image.png.empty()) {
      throw std::invalid_argument("image " + std::to_string(image.id) + " is empty");
    }
    // Guards the cast below: an image's start has to fit the 32-bit offset field.
    if (content.size() > std::numeric_limits<uint32_t>::max()) {
      throw std::invalid_argument("image pack exceeds 4 GiB");
    }
    offsets.push_back(static_cast<uint32_t>(content.size()));
    content.insert(content.end(), image.png.begin(), image.png.end());
  }
  for (size_t i = 0; i < images.size(); ++i) {
    AppendLe32(content, static_cast<uint32_t>(images[i].id));
    AppendLe32(content, 0);
    AppendLe32(content, offsets[i]);
  }
  // Hash before scrambling: the reader hashes the unscrambled bytes.
  const Digest digest = Sha1(content);
  Scramble(content, digest);
  content.insert(content.end(), digest.begin(), digest.end());
  return content;
}

bool LooksLikePng(std::span<const uint8_t> bytes) {
  return bytes.size() >= sizeof kPngSignature &&
         std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0;
}

}  // namespace PngPackFormat

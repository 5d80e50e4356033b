/*
 * Holds the digest helpers that need no system library: the size table, one-call SHA-256 over
 * memory, and strict hex decoding.
 */
#include "platform/Digest.h"

#include "formats/Hex.h"

size_t DigestContext::SizeOf(DigestKind kind) {
  static constexpr PerDigestKind<size_t> kSizes{16, 20, 32};
  return kSizes[kind];
}

namespace Digests {

bool Sha256Of(std::string_view bytes, Sha256Digest& out) {
  DigestContext ctx(DigestKind::Sha256);
  return ctx.Init() && ctx.Update(bytes.data(), bytes.size()) && ctx.Final(out.data());
}

bool FromHex(std::string_view text, std::span<uint8_t> out) {
  // The length test comes first: 32 output bytes need exactly 64 characters.
  return text.size() == 2 * out.size() && Hex::DecodeLeading(text, out);
}

}  // namespace Digests

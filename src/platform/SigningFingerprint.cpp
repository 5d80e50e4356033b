// Key fingerprints, the same on every system: SHA-256 of the uncompressed point.
#include <string_view>

#include "formats/Hex.h"
#include "platform/Digest.h"
#include "platform/Signing.h"

namespace Signing {

std::string Fingerprint(const PublicKey& key) {
  Sha256Digest digest{};
  if (!Digests::Sha256Of(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
                         digest)) {
    return {};
  }
  return Hex::Lower(digest);
}

std::string ShortFingerprint(const PublicKey& key) { return Fingerprint(key).substr(0, 16); }

}  // namespace Signing

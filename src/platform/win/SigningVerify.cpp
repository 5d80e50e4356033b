// The checking half of Signing on Windows, through BCrypt's ECDSA P-256: the
// launcher checks signatures; keys are made and releases signed by the
// operator's tools, which are Linux programs.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <cstring>
#include <vector>

#include "platform/Digest.h"
#include "platform/Signing.h"

namespace Signing {
namespace {

BCRYPT_ALG_HANDLE Ecdsa() {
  static const BCRYPT_ALG_HANDLE algorithm = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(&opened, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) {
      return BCRYPT_ALG_HANDLE{nullptr};
    }
    return opened;
  }();
  return algorithm;
}

// The key as BCrypt takes it: a header, then X and Y (the point without its 0x04).
class ImportedKey {
 public:
  explicit ImportedKey(const PublicKey& key) {
    if (key[0] != 0x04 || Ecdsa() == nullptr) return;
    std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, key.data() + 1, 64);
    if (!BCRYPT_SUCCESS(BCryptImportKeyPair(Ecdsa(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &key_,
                                            blob.data(), static_cast<ULONG>(blob.size()), 0))) {
      key_ = nullptr;
    }
  }
  ~ImportedKey() {
    if (key_ != nullptr) BCryptDestroyKey(key_);
  }
  ImportedKey(const ImportedKey&) = delete;
  ImportedKey& operator=(const ImportedKey&) = delete;
  BCRYPT_KEY_HANDLE get() const { return key_; }

 private:
  BCRYPT_KEY_HANDLE key_ = nullptr;
};

}  // namespace

// Windows refuses a point off the curve when importing it (wine 8 does not
// check; there a wrong key is still refused by every signature check).
bool IsValidPublicKey(const PublicKey& key) { return ImportedKey(key).get() != nullptr; }

bool Verify(const PublicKey& key, std::string_view message, const Signature& signature) {
  const ImportedKey imported(key);
  Sha256Digest digest{};
  if (imported.get() == nullptr || !Digests::Sha256Of(message, digest)) return false;
  // BCrypt takes r and s as they travel: 32 bytes each, big-endian.
  return BCRYPT_SUCCESS(BCryptVerifySignature(
      imported.get(), nullptr, digest.data(), static_cast<ULONG>(digest.size()),
      const_cast<UCHAR*>(signature.data()), static_cast<ULONG>(signature.size()), 0));
}

}  // namespace Signing

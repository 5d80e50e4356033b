// The checking half of Signing on Windows, through BCrypt's ECDSA P-256: the
// launcher checks signatures, and packsmith reads the public keys it is to
// trust (PEM, through CryptoAPI). Keys are made and releases signed by
// publish, which is a Linux program.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>
// clang-format on

#include "platform/Signing.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/Digest.h"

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

Result<PublicKey> PublicKeyFromPem(std::string_view pem) {
  DWORD size = 0;
  std::vector<BYTE> der;
  if (pem.size() < 0xFFFFFFFF &&
      CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                           nullptr, &size, nullptr, nullptr)) {
    der.resize(size);
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              der.data(), &size, nullptr, nullptr)) {
      der.clear();
    }
  }
  // The header must be the public key's: a private key's PEM decodes too.
  if (der.empty() || pem.find("-----BEGIN PUBLIC KEY-----") == std::string_view::npos) {
    return Fail("not a PEM public key");
  }
  CERT_PUBLIC_KEY_INFO* info = nullptr;
  DWORD infoSize = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, der.data(), size,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &infoSize)) {
    return Fail("not a PEM public key");
  }
  // The curve travels as the algorithm's parameter: the DER of OID 1.2.840.10045.3.1.7.
  static constexpr BYTE kP256[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
  PublicKey key{};
  const bool p256 = std::strcmp(info->Algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) == 0 &&
                    info->Algorithm.Parameters.cbData == sizeof kP256 &&
                    std::memcmp(info->Algorithm.Parameters.pbData, kP256, sizeof kP256) == 0 &&
                    info->PublicKey.cbData == key.size() && info->PublicKey.cUnusedBits == 0;
  if (p256) std::memcpy(key.data(), info->PublicKey.pbData, key.size());
  LocalFree(info);
  if (!p256 || !IsValidPublicKey(key)) {
    return Fail("not an ECDSA P-256 key");
  }
  return key;
}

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

#pragma once
// ECDSA over the curve P-256 with SHA-256: the publisher's key pair and the
// signatures of released manifests. A public key travels as its uncompressed
// point (65 bytes) and a signature as r and s (32 bytes each), the forms that
// both OpenSSL (here) and Windows' BCrypt take.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "formats/Result.h"

namespace Signing {

using PublicKey = std::array<uint8_t, 65>;
using Signature = std::array<uint8_t, 64>;

// A private key loaded for signing.
class PrivateKey {
 public:
  PrivateKey();
  ~PrivateKey();
  PrivateKey(PrivateKey&&) noexcept;
  PrivateKey& operator=(PrivateKey&&) noexcept;

  const PublicKey& Public() const { return public_; }

 private:
  friend Result<PrivateKey> PrivateKeyFromPem(std::string_view);
  friend Result<Signature> Sign(const PrivateKey&, std::string_view);
  void* pkey_ = nullptr;  // the library's key object
  PublicKey public_{};
};

// Makes a new key pair and writes the private key (PEM, mode 0600) to keyFile
// and the public key (PEM) to keyFile + ".pub". Refuses when either exists.
Result<void> GenerateKeyFiles(const std::filesystem::path& keyFile);
std::filesystem::path PublicKeyFileFor(const std::filesystem::path& keyFile);

// A P-256 private key in PEM; anything else is refused with the reason.
Result<PrivateKey> PrivateKeyFromPem(std::string_view pem);
// A P-256 public key in PEM ("BEGIN PUBLIC KEY").
Result<PublicKey> PublicKeyFromPem(std::string_view pem);
// A point that lies on P-256.
bool IsValidPublicKey(const PublicKey& key);

// SHA-256 of the point, as 64 lower-case hex digits; the short form is its
// first 16 digits, for people to compare.
std::string Fingerprint(const PublicKey& key);
std::string ShortFingerprint(const PublicKey& key);

Result<Signature> Sign(const PrivateKey& key, std::string_view message);
bool Verify(const PublicKey& key, std::string_view message, const Signature& signature);

}  // namespace Signing

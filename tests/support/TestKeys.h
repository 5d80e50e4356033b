#pragma once
// Signing keys for tests, made as publish --keygen makes them, and manifests
// signed with them (needs the session library).
#include <stdexcept>
#include <string>

#include "platform/Signing.h"
#include "session/ReleaseSignature.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"

namespace TestKeys {

// A fresh key pair; throws when none can be made.
inline Signing::PrivateKey NewKey() {
  TestFiles::TempDir dir("key");
  const auto file = dir.path() / "release.key";
  const Result<void> made = Signing::GenerateKeyFiles(file);
  if (!made) throw std::runtime_error("no test key: " + made.message());
  Result<Signing::PrivateKey> key = Signing::PrivateKeyFromPem(TestFiles::ReadFile(file));
  if (!key) throw std::runtime_error("no test key: " + key.message());
  return std::move(key).value();
}

// text with its signature comment by key.
inline std::string SignedBy(const Signing::PrivateKey& key, const std::string& text) {
  const Result<Signing::Signature> signature = Signing::Sign(key, text);
  if (!signature) throw std::runtime_error("signing failed: " + signature.message());
  return ReleaseSignature::SignedManifest(text, key.Public(), *signature);
}

}  // namespace TestKeys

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
  const std::string made = Signing::GenerateKeyFiles(file);
  std::string error;
  auto key =
      made.empty() ? Signing::PrivateKeyFromPem(TestFiles::ReadFile(file), error) : std::nullopt;
  if (!key) throw std::runtime_error("no test key: " + made + error);
  return std::move(*key);
}

// text with its signature comment by key.
inline std::string SignedBy(const Signing::PrivateKey& key, const std::string& text) {
  std::string error;
  const auto signature = Signing::Sign(key, text, error);
  if (!signature) throw std::runtime_error("signing failed: " + error);
  return ReleaseSignature::SignedManifest(text, key.Public(), *signature);
}

}  // namespace TestKeys

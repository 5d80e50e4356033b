#pragma once
// Signed releases: a manifest ends with one XML comment, after its document
// element, that names the publisher's key and carries an ECDSA P-256 /
// SHA-256 signature over every byte before the comment. An XML reader with
// default options skips it; a launcher that carries trusted keys checks it on
// the bytes it received before any of them reaches the manifest reader.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Resources.h"
#include "platform/Signing.h"

// The public keys a launcher trusts, kept in a resource of their own.
struct TrustedKeys {
  std::vector<Signing::PublicKey> keys;
  // The resource is there but does not read as a key list: nothing is trusted
  // and nothing is accepted either.
  bool damaged = false;

  // Whether manifests must be signed.
  bool Active() const { return damaged || !keys.empty(); }
};

namespace ReleaseSignature {

// RCDATA "TRUSTEDKEYS": one line per key, "ecdsa-p256 " and the point's 130
// hexadecimal digits.
ResourceKey TrustedKeysResource();
std::string TrustedKeysText(const std::vector<Signing::PublicKey>& keys);
// False when the text is not a list of valid keys.
bool ParseTrustedKeys(std::string_view text, std::vector<Signing::PublicKey>& keys);
// The keys in the running launcher (none when it has no such resource).
TrustedKeys OwnTrustedKeys();

// The manifest with its signature comment and a line end appended.
std::string SignedManifest(std::string_view manifest, const Signing::PublicKey& key,
                           const Signing::Signature& signature);

enum class Verdict {
  Valid,
  Missing,        // no signature comment
  Malformed,      // the comment does not read as a signature
  TrailingBytes,  // something other than white space follows the comment
  UnknownKey,     // signed by a key the launcher does not trust
  BadSignature,   // the signature does not match the bytes
};

struct Check {
  Verdict verdict = Verdict::Missing;
  size_t signedLength = 0;  // bytes before the comment (for Valid)
};

// Finds the trailing signature comment of text and checks it with the trusted
// key it names.
Check Verify(std::string_view text, const std::vector<Signing::PublicKey>& trusted);
const char* Describe(Verdict verdict);

}  // namespace ReleaseSignature

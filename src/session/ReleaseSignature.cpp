/*
 * Writes and checks the signature comment at the end of a manifest, and reads the list of trusted
 * keys that decides who may sign. SignedManifest appends the comment. Verify searches for it from
 * the end, takes apart its fixed wording, picks the trusted key whose fingerprint it names and
 * checks the signature over the bytes before it. OwnTrustedKeys loads the keys from the running
 * program's resource through ParseTrustedKeys.
 */
#include "session/ReleaseSignature.h"

#include "formats/Hex.h"
#include "formats/TextLines.h"
#include "platform/Digest.h"

namespace ReleaseSignature {

namespace {
constexpr std::string_view kKeyPrefix = "ecdsa-p256 ";
// The beginning of kOpen: a last comment that starts this way but names another scheme is still
// found, so it is not reported as a missing signature.
constexpr std::string_view kMarker = "<!-- signature";
constexpr std::string_view kOpen = "<!-- signature ecdsa-p256-sha256 key=";
constexpr std::string_view kSig = " sig=";
constexpr std::string_view kClose = " -->";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

ResourceKey TrustedKeysResource() { return ResourceKey::Named(ResType::RcData, u"TRUSTEDKEYS"); }

std::string TrustedKeysText(const std::vector<Signing::PublicKey>& keys) {
  std::string text;
  for (const Signing::PublicKey& key : keys) {
    text += kKeyPrefix;
    text += Hex::Lower(key);
    text += '\n';
  }
  return text;
}

// Replaces keys only when every line passes, so a failed read leaves the caller's list as it was.
// Text without any lines succeeds with an empty list.
bool ParseTrustedKeys(std::string_view text, std::vector<Signing::PublicKey>& keys) {
  std::vector<Signing::PublicKey> read;
  for (const std::string_view line : TextLines::NonEmpty(text)) {
    Signing::PublicKey key{};
    if (!line.starts_with(kKeyPrefix) || !Digests::FromHex(line.substr(kKeyPrefix.size()), key) ||
        !Signing::IsValidPublicKey(key)) {
      return false;
    }
    read.push_back(key);
  }
  keys = std::move(read);
  return true;
}

TrustedKeys OwnTrustedKeys() {
  TrustedKeys trusted;
  const auto archive = OwnResources();
  const ResourceEntry* entry = archive->Find(TrustedKeysResource());
  if (entry == nullptr) return trusted;
  // A resource without a single key counts as damaged too. Otherwise Active would be false and
  // unsigned manifests would be accepted.
  trusted.damaged = !ParseTrustedKeys(entry->data, trusted.keys) || trusted.keys.empty();
  return trusted;
}

std::string SignedManifest(std::string_view manifest, const Signing::PublicKey& key,
                           const Signing::Signature& signature) {
  std::string text(manifest);
  text += kOpen;
  text += Signing::Fingerprint(key);
  text += kSig;
  text += Hex::Lower(signature);
  text += kClose;
  text += '\n';
  return text;
}

Check Verify(std::string_view text, const std::vector<Signing::PublicKey>& trusted) {
  Check check;
  // The last marker counts; an earlier one is part of the signed bytes.
  const size_t start = text.rfind(kMarker);
  if (start == std::string_view::npos) return check;
  const size_t close = text.find("-->", start);
  if (close == std::string_view::npos) {
    check.verdict = Verdict::Malformed;
    return check;
  }
  for (char c : text.substr(close + 3)) {
    if (!IsSpace(c)) {
      check.verdict = Verdict::TrailingBytes;
      return check;
    }
  }
  // The whole comment, exactly as the publisher writes it.
  std::string_view comment = text.substr(start, close + 3 - start);
  std::string_view keyHex, sigHex;
  if (comment.starts_with(kOpen) && comment.ends_with(kClose)) {
    comment = comment.substr(kOpen.size(), comment.size() - kOpen.size() - kClose.size());
    const size_t sig = comment.find(kSig);
    if (sig != std::string_view::npos) {
      keyHex = comment.substr(0, sig);
      sigHex = comment.substr(sig + kSig.size());
    }
  }
  Sha256Digest fingerprint{};
  Signing::Signature signature{};
  if (!Digests::FromHex(keyHex, fingerprint) || !Digests::FromHex(sigHex, signature)) {
    check.verdict = Verdict::Malformed;
    return check;
  }
  const std::string named = Hex::Lower(fingerprint);
  const std::string_view message = text.substr(0, start);
  // Stands when no trusted key has the named fingerprint, an empty list included.
  check.verdict = Verdict::UnknownKey;
  for (const Signing::PublicKey& key : trusted) {
    if (Signing::Fingerprint(key) != named) continue;
    // The first key with the named fingerprint decides: when its check fails, no later key is
    // tried.
    if (!Signing::Verify(key, message, signature)) {
      check.verdict = Verdict::BadSignature;
      return check;
    }
    check.verdict = Verdict::Valid;
    // The signed bytes end where the comment starts: with the comment at offset 5000 this is 5000,
    // and ReadRelease passes just those bytes to the manifest reader.
    check.signedLength = start;
    return check;
  }
  return check;
}

const char* Describe(Verdict verdict) {
  switch (verdict) {
    case Verdict::Valid:
      return "valid signature";
    case Verdict::Missing:
      return "no signature";
    case Verdict::Malformed:
      return "malformed signature";
    case Verdict::TrailingBytes:
      return "bytes after the signature";
    case Verdict::UnknownKey:
      return "signed by a key this launcher does not trust";
    case Verdict::BadSignature:
      return "the signature does not match";
  }
  // Reached only by a value outside the enumeration, since each enumerator returns above.
  return "";
}

}  // namespace ReleaseSignature

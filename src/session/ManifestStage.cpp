#include "session/ManifestStage.h"

#include "session/LanguageTexts.h"

namespace ManifestStage {

bool Receiver::Header(std::string_view line) {
  if (const auto length = Transfer::ContentLength(line)) {
    // An announced size past the bound ends the transfer before its body.
    if (*length > static_cast<int64_t>(ManifestReader::kMaxManifestBytes)) {
      tooLarge_ = true;
      return false;
    }
    expected_ = *length;
    // The whole list in one piece, rather than copied over at each doubling
    // (a negative size announces nothing).
    if (*length > 0) text_.reserve(static_cast<size_t>(*length));
  }
  return true;
}

bool Receiver::Data(const char* data, size_t size) {
  if (size > ManifestReader::kMaxManifestBytes - text_.size()) {
    tooLarge_ = true;
    return false;
  }
  text_.append(data, size);
  return true;
}

void Receiver::Clear() {
  text_.clear();
  tooLarge_ = false;
}

std::string FailureText(const std::string& url, const Receiver& received,
                        const Transfer::FailureFacts& facts, const Transfer::Limits& limits) {
  if (received.TooLarge()) {
    return url + "\nThe update list is larger than " +
           std::to_string(ManifestReader::kMaxManifestBytes) +
           " bytes (64 MiB), the most the launcher reads.";
  }
  return Transfer::FailureText(url, facts, limits);
}

Result<Release> ReadRelease(const std::string& text, const TrustedKeys& trusted,
                            int64_t storedTimestamp) {
  // A launcher that trusts keys lets no byte of an unsigned or wrongly signed
  // list reach the reader.
  const bool signedOnly = trusted.Active();
  std::string_view bytes = text;
  if (signedOnly) {
    const ReleaseSignature::Check check = ReleaseSignature::Verify(text, trusted.keys);
    if (check.verdict != ReleaseSignature::Verdict::Valid) {
      return Release{Manifest(), LanguageTexts::kNotSigned};
    }
    bytes = bytes.substr(0, check.signedLength);
  }
  Result<Manifest> read = ManifestReader::Read(bytes, signedOnly);
  if (!read) return read.error();
  Release release{std::move(read).value(), 0};
  if (signedOnly && release.manifest.withoutSha256 > 0) {
    release.refusal = LanguageTexts::kNotSigned;
  } else if (signedOnly &&
             ManifestReader::IsNewer(storedTimestamp, release.manifest.newTimestamp)) {
    release.refusal = LanguageTexts::kOlderRelease;
  }
  return release;
}

}  // namespace ManifestStage

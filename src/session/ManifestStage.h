#pragma once
// The session's first stage: the update list (files.xml) fetched within its
// bound, then checked against the keys the launcher trusts and read.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "formats/Result.h"
#include "session/Manifest.h"
#include "session/ReleaseSignature.h"
#include "session/Transfer.h"

namespace ManifestStage {

// Takes the list as it arrives, refusing one past kMaxManifestBytes as soon
// as its announced size or its bytes say so.
class Receiver {
 public:
  // A header line; false ends the transfer (an announced size past the bound).
  bool Header(std::string_view line);
  // A piece of the answer; false ends the transfer (the bound passed).
  bool Data(const char* data, size_t size);
  // Starts over for another try.
  void Clear();

  const std::string& Text() const { return text_; }
  // The list received, handed over (the receiver is left empty).
  std::string TakeText() { return std::exchange(text_, std::string()); }
  // The announced size (Content-Length), 0 while none came.
  int64_t Expected() const { return expected_; }
  bool TooLarge() const { return tooLarge_; }

 private:
  std::string text_;
  int64_t expected_ = 0;
  bool tooLarge_ = false;
};

// What the player is told when the list could not be fetched.
std::string FailureText(const std::string& url, const Receiver& received,
                        const Transfer::FailureFacts& facts, const Transfer::Limits& limits);

// The release a fetched list describes. refusal: the language text saying why
// it must not be acted on (0: it may), for a launcher that trusts keys when
// the list is unsigned or wrongly signed, names a file without its SHA-256,
// or is older than the release applied last (an old one replayed).
struct Release {
  Manifest manifest;
  int refusal = 0;
};
// Fails (the reader's words) when the list has no valid timestamp.
Result<Release> ReadRelease(const std::string& text, const TrustedKeys& trusted,
                            int64_t storedTimestamp);

}  // namespace ManifestStage

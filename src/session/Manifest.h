#pragma once
// The update manifest files.xml: a timestamp, optionally the launcher's own
// executable, and one entry per game file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formats/Result.h"
#include "session/WorkList.h"

// The launcher's own executable, from a second child named "self".
struct SelfEntry {
  std::string pathUtf8;  // the manifest's bytes: request address and script
  Text path;             // converted, for the work list entry
  std::string hashText;  // compared as lower-case text with the running file's digest
  int64_t size = 0;
  int64_t rawSize = -1;  // the rawsize attribute; -1 when not given
  std::string unsafe;    // why the path may not be used (the reader's verdict); empty when safe
  std::optional<Sha256Digest> sha256;  // read only for a signed manifest
};

struct Manifest {
  int64_t newTimestamp = 0;
  WorkList entries;  // document order
  std::optional<SelfEntry> self;
  // Entries (the self entry included) whose sha256 was asked for and is
  // missing or malformed.
  size_t withoutSha256 = 0;
};

namespace ManifestReader {

// The largest manifest the session reads (64 MiB): a bigger answer is refused
// before it can take the launcher's memory.
constexpr size_t kMaxManifestBytes = 64 * 1024 * 1024;

// 32 hexadecimal digits (either case) to 16 bytes; later characters ignored.
bool DecodeHash(std::string_view text, Digest& out);
// The rawsize attribute: 1 to 19 decimal digits, at most the largest int64_t.
bool ParseRawSize(std::string_view text, int64_t& out);
// "0x" + text read as a signed 64-bit number (1 to 16 hex digits); fails with
// "'0x...' is not a valid integer value" otherwise.
Result<int64_t> ParseTimestamp(std::string_view hexDigits);
// The manifest is newer when its timestamp, read as an IEEE-754 double, is
// greater than the stored one (a NaN on either side is never newer).
bool IsNewer(int64_t manifestTimestamp, int64_t storedTimestamp);

// Parses the manifest text (up to its first zero byte). A parse error shows
// "Error in XML file!" and reading goes on with what the parser built; entries
// with an unsafe path, a malformed hash or a negative size are reported in
// one box and skipped (a self entry with an unsafe path is kept with the
// reason in `unsafe`). Fails, ending the session, when there is no valid
// timestamp.
// readSha256: the manifest is signed, so every entry's sha256 (64 hexadecimal
// digits) is read too; entries without a valid one are counted.
Result<Manifest> Read(std::string_view manifestText, bool readSha256 = false);

}  // namespace ManifestReader

#pragma once
// What lets an interrupted download of a big file go on where it stopped: the
// decoded bytes kept under the file's temporary name, up to the last whole
// bzip2 block, and a small record beside them saying where in the compressed
// stream that block ended. The record is never trusted blindly: it must name
// the same manifest entry, and the kept bytes must hash to what it says.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "formats/Result.h"
#include "session/Md5.h"
#include "session/WorkList.h"

namespace Resume {

struct Record {
  Digest entryHash{};        // the manifest entry the bytes belong to
  int64_t entrySize = 0;     // its compressed size in the manifest
  int level = 0;             // the stream's block-size digit, 1 to 9
  uint64_t bitOffset = 0;    // from the stream's first byte to the next block's first bit
  uint64_t decoded = 0;      // decoded bytes kept, all of whole blocks
  uint32_t combinedCrc = 0;  // the stream's running combined CRC after those blocks
  Digest kept{};             // MD5 of the kept bytes

  // The byte a Range request starts at: the one holding the next block's first bit.
  uint64_t ByteOffset() const { return bitOffset / 8; }
  bool operator==(const Record&) const = default;
};

// The record's text, closed by a digest of the lines before it.
std::string Encode(const Record& record);
// Nothing for a text that is damaged, of another version, or out of range.
std::optional<Record> Decode(std::string_view text);

// NAME.quarnel-resume beside the target NAME (its decoded bytes are kept in
// NAME.quarnel-part).
std::filesystem::path RecordFor(const std::filesystem::path& target);
std::filesystem::path PartFor(const std::filesystem::path& target);

// Replaces the record in one step, so a reader sees the old one or the new.
Result<void> Write(const std::filesystem::path& target, const Record& record);

// Removes the kept bytes and the record of target.
void Discard(const std::filesystem::path& target);

// The record of target's kept bytes when it belongs to entry and the first
// `decoded` bytes of the part file hash to it; md5 is then left running over
// those bytes and the part file is cut to them; alsoHash, when given, is handed
// the same bytes (for a second digest the entry carries). Anything else (no
// record, a damaged, foreign or stale one, too few bytes): nothing, and the part
// file and record are removed so the download starts from zero.
using HashStep = std::function<bool(const char* data, size_t size)>;
std::optional<Record> Prepare(const std::filesystem::path& target, const File& entry, Md5& md5,
                              const HashStep& alsoHash = {});

}  // namespace Resume

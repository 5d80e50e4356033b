#include "session/Resume.h"

#include <cinttypes>
#include <cstdio>
#include <system_error>
#include <vector>

#include "formats/ReservedNames.h"
#include "platform/FileHandle.h"
#include "platform/FileIo.h"
#include "session/FileSink.h"
#include "session/Manifest.h"
#include "session/SelfUpdate.h"

namespace Resume {

namespace {
constexpr std::string_view kMagic = "quarnel-resume 1\n";

std::string Hex(const Digest& d) { return SelfUpdate::DigestText(d); }

Digest DigestOf(std::string_view text) {
  Md5 md5;
  Digest d{};
  if (!md5.Init() || !md5.Update(text.data(), text.size()) || !md5.Final(d)) return Digest{};
  return d;
}

std::string Body(const Record& r) {
  char line[160];
  std::string out(kMagic);
  out += "entry " + Hex(r.entryHash) + " " + std::to_string(r.entrySize) + "\n";
  std::snprintf(line, sizeof line, "stream %d %" PRIu64 " %" PRIu64 " %08" PRIx32 "\n", r.level,
                r.bitOffset, r.decoded, r.combinedCrc);
  out += line;
  out += "kept " + Hex(r.kept) + "\n";
  return out;
}
}  // namespace

std::string Encode(const Record& record) {
  const std::string body = Body(record);
  return body + "check " + Hex(DigestOf(body)) + "\n";
}

std::optional<Record> Decode(std::string_view text) {
  if (text.substr(0, kMagic.size()) != kMagic) return std::nullopt;
  const size_t check = text.rfind("check ");
  if (check == std::string_view::npos) return std::nullopt;
  if (text.substr(check) != "check " + Hex(DigestOf(text.substr(0, check))) + "\n") {
    return std::nullopt;
  }
  const std::string body(text.substr(0, check));
  char entryHex[33] = {}, keptHex[33] = {};
  long long size = 0;
  int level = 0;
  unsigned long long bits = 0, decoded = 0;
  unsigned int crc = 0;
  int consumed = 0;
  if (std::sscanf(body.c_str() + kMagic.size(),
                  "entry %32[0-9a-f] %lld\nstream %d %llu %llu %8x\nkept %32[0-9a-f]\n%n", entryHex,
                  &size, &level, &bits, &decoded, &crc, keptHex, &consumed) != 7 ||
      kMagic.size() + static_cast<size_t>(consumed) != body.size()) {
    return std::nullopt;
  }
  Record r;
  if (!ManifestReader::DecodeHash(entryHex, r.entryHash) ||
      !ManifestReader::DecodeHash(keptHex, r.kept)) {
    return std::nullopt;
  }
  r.entrySize = size;
  r.level = level;
  r.bitOffset = bits;
  r.decoded = decoded;
  r.combinedCrc = crc;
  // A block starts after the 4-byte header and inside the stream.
  if (r.level < 1 || r.level > 9 || r.bitOffset < 32 || r.entrySize <= 0 ||
      r.ByteOffset() >= static_cast<uint64_t>(r.entrySize)) {
    return std::nullopt;
  }
  // The record must say what Encode would say: one text per record.
  if (Encode(r) != text) return std::nullopt;
  return r;
}

std::filesystem::path RecordFor(const std::filesystem::path& target) {
  std::filesystem::path p = target;
  p += ReservedNames::kResumeSuffix;
  return p;
}

std::filesystem::path PartFor(const std::filesystem::path& target) {
  return FileSink::TemporaryFor(target);
}

Result<void> Write(const std::filesystem::path& target, const Record& record) {
  // Rewritten after every block: no sync, since a record that got ahead of
  // the kept bytes fails their check and the file starts from zero.
  return FileIo::ReplaceFile(RecordFor(target), Encode(record), 0644, FileIo::Durability::NoSync);
}

void Discard(const std::filesystem::path& target) {
  std::error_code ignored;
  std::filesystem::remove(RecordFor(target), ignored);
  std::filesystem::remove(PartFor(target), ignored);
}

std::optional<Record> Prepare(const std::filesystem::path& target, const File& entry, Md5& md5,
                              const HashStep& alsoHash) {
  std::optional<Record> record;
  {
    // Only a regular file is a record: a FIFO in its place must not hold the
    // session in the open or the read, and is ignored like a damaged record.
    FileHandle in = FileHandle::OpenRead(RecordFor(target), /*nonBlocking=*/true);
    if (in && in.IsRegular()) {
      char buffer[512];
      const ssize_t n = in.Read(buffer, sizeof buffer);
      if (n > 0) record = Decode(std::string_view(buffer, static_cast<size_t>(n)));
    }
  }
  const bool sameEntry =
      record && record->entryHash == entry.hash && record->entrySize == entry.size;
  bool matches = false;
  if (sameEntry) {
    // Only a regular file of our own: no link is followed, no FIFO waited on.
    FileHandle part = FileHandle::OpenReadWrite(PartFor(target));
    if (part) {
      std::vector<char> buffer(1 << 20);
      uint64_t left = record->decoded;
      bool ok = md5.Init();
      while (ok && left > 0) {
        const ssize_t n = part.Read(buffer.data(), std::min<uint64_t>(left, buffer.size()));
        if (n <= 0) {
          ok = false;
          break;
        }
        ok = md5.Update(buffer.data(), static_cast<size_t>(n)) &&
             (!alsoHash || alsoHash(buffer.data(), static_cast<size_t>(n)));
        left -= static_cast<uint64_t>(n);
      }
      Digest kept{};
      matches = ok && md5.Peek(kept) && kept == record->kept && part.Truncate(record->decoded) &&
                part.Close();
    }
  }
  if (!matches) {
    Discard(target);
    return std::nullopt;
  }
  return record;
}

}  // namespace Resume

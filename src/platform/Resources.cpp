/*
 * Reads, edits and rewrites the resource archive that follows an executable's own bytes. Reading
 * starts from the 32-byte footer at the very end: CheckFooter tests it against the file size, then
 * ParseRegion walks the index and copies out the entries. Changes are made to the entries in
 * memory, and WriteWithArchive puts the executable part and the serialized archive into a new file
 * that is renamed over the target. OwnResources keeps one archive for the running program, cached
 * under g_ownMutex until SetOwnExecutablePath drops it, and LoadStr takes its strings from there.
 */
#include "platform/Resources.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <tuple>

#include "platform/FileHandle.h"
#include "platform/FileIo.h"
#include "platform/SelfProcess.h"

namespace {

constexpr char kMagic[8] = {'Q', 'R', 'N', 'L', 'R', 'S', 'R', 'C'};
constexpr uint32_t kVersion = 1;
// 8 bytes of magic, two 32-bit fields (version, count) and two 64-bit offsets: 8 + 4 + 4 + 8 + 8.
constexpr uint64_t kFooterSize = 32;
// 4 + 4 + 8 + 8 + 2 bytes; the name's UTF-16 units follow the record and are not counted here.
constexpr uint64_t kRecordSize = 26;  // type, id, offset, size, name length

// The casts to unsigned char matter where char is signed: a low byte of 0xFF would otherwise
// extend its sign over the high byte.
uint16_t Get16(const char* p) {
  return static_cast<uint16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1])
                                                                      << 8);
}
uint32_t Get32(const char* p) { return Get16(p) | static_cast<uint32_t>(Get16(p + 2)) << 16; }
uint64_t Get64(const char* p) { return Get32(p) | static_cast<uint64_t>(Get32(p + 4)) << 32; }

// Low byte first, the inverse of Get16: 0x1234 goes out as 34 12.
void Put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v));
  Put16(out, static_cast<uint16_t>(v >> 16));
}
void Put64(std::string& out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v));
  Put32(out, static_cast<uint32_t>(v >> 32));
}

// Folds a to z alone, independent of the locale; an accented letter still differs from its
// capital.
char16_t FoldAscii(char16_t c) { return c >= u'a' && c <= u'z' ? c - (u'a' - u'A') : c; }

Text UpperAscii(Text name) {
  for (auto& c : name) c = FoldAscii(c);
  return name;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  // Folding maps one unit to one unit, so names of different lengths cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// Call it right after the failing operation: errno is read here, and another library call in
// between may change it.
std::string ErrnoText(const std::string& what, const std::string& file) {
  return what + " " + file + ": " + std::strerror(errno);
}
std::string ErrnoText(const std::string& what, const std::filesystem::path& file) {
  return ErrnoText(what, file.string());
}

// Reads exactly `size` bytes at `offset`; false on a short read or an error.
struct Footer {
  uint32_t version = 0;
  uint32_t count = 0;
  // Both offsets count from the start of the file, so archiveStart is also the length of the
  // executable part.
  uint64_t archiveStart = 0;
  uint64_t indexOffset = 0;
};

bool HasMagic(const char* footer) { return std::memcmp(footer, kMagic, sizeof kMagic) == 0; }

Footer DecodeFooter(const char* p) {
  return {Get32(p + 8), Get32(p + 12), Get64(p + 16), Get64(p + 24)};
}

// Checks the footer against the file size; empty when it holds together.
std::string CheckFooter(const Footer& f, uint64_t fileSize) {
  if (f.version != kVersion)
    return "unsupported resource archive version " + std::to_string(f.version);
  // Cannot wrap: Parse and Read both make sure that the file holds at least a footer before they
  // call this.
  const uint64_t footerAt = fileSize - kFooterSize;
  if (f.archiveStart > footerAt || f.indexOffset < f.archiveStart || f.indexOffset > footerAt) {
    return "resource archive offsets point outside the file";
  }
  // An early bound that ignores names, which only take more room: 60 index bytes hold at most 2
  // records of 26, so a count of 3 is refused before the index is walked.
  if (f.count > (footerAt - f.indexOffset) / kRecordSize) {
    return "resource archive index is shorter than its entry count";
  }
  return {};
}

}  // namespace

// A named key and a numbered key never match, even within one type, and the ids of two named keys
// are not compared.
bool ResourceKey::Matches(const ResourceKey& other) const {
  if (type != other.type || name.empty() != other.name.empty()) return false;
  return name.empty() ? id == other.id : SameName(name, other.name);
}

std::string ResourceKey::Describe() const {
  std::string out = "type " + std::to_string(type);
  if (name.empty()) return out + " id " + std::to_string(id);
  return out + " name \"" + TextCodec::Utf8(name) + "\"";
}

namespace {

// Parses the archive whose bytes from `regionStart` to the end of the file are
// `region` (the footer included). The footer has been checked already.
void ParseRegion(std::string_view region, uint64_t regionStart, const Footer& f,
                 std::vector<ResourceEntry>& entries, std::string& error) {
  // Holds the keys in the same form of equality as ResourceKey::Matches: the id counts only
  // without a name, and the name is upper-cased, so "Logo" and "LOGO" are duplicates.
  std::set<std::tuple<uint32_t, uint32_t, Text>> seen;
  const uint64_t fileSize = regionStart + region.size();
  const uint64_t indexEnd = fileSize - kFooterSize;
  uint64_t at = f.indexOffset;
  // Turns a file offset into a pointer into the region. The offset must not lie before
  // regionStart; the footer check and the range check on the data below ensure that.
  auto bytesAt = [&](uint64_t offset) { return region.data() + (offset - regionStart); };
  for (uint32_t i = 0; i < f.count; ++i) {
    // Each step forward is checked against the room left, so at never passes indexEnd and this
    // subtraction cannot wrap.
    if (indexEnd - at < kRecordSize) {
      error = "resource archive index ends inside entry " + std::to_string(i);
      return;
    }
    const char* r = bytesAt(at);
    ResourceEntry e;
    e.key.type = Get32(r);
    e.key.id = Get32(r + 4);
    const uint64_t dataOffset = Get64(r + 8);
    const uint64_t dataSize = Get64(r + 16);
    const uint64_t nameUnits = Get16(r + 24);
    at += kRecordSize;
    if (nameUnits * 2 > indexEnd - at) {
      error = "resource archive index ends inside the name of entry " + std::to_string(i);
      return;
    }
    const char* n = bytesAt(at);
    for (uint64_t k = 0; k < nameUnits; ++k) e.key.name += static_cast<char16_t>(Get16(n + 2 * k));
    at += nameUnits * 2;
    // The size is compared with the room left instead of being added to the offset, because a huge
    // size could wrap the sum. With the index at 1500, data at 1400 may have 100 bytes, and 101 is
    // refused.
    if (dataOffset < f.archiveStart || dataOffset > f.indexOffset ||
        dataSize > f.indexOffset - dataOffset) {
      error = "resource " + e.key.Describe() + " points outside the archive";
      return;
    }
    if (!seen.emplace(e.key.type, e.key.name.empty() ? e.key.id : 0, UpperAscii(e.key.name))
             .second) {
      error = "resource " + e.key.Describe() + " appears twice";
      return;
    }
    // The bytes are copied, so entries stay valid after the region is gone.
    e.data.assign(bytesAt(dataOffset), dataSize);
    entries.push_back(std::move(e));
  }
  // The records and names must fill the index exactly up to the footer.
  if (at != indexEnd) error = "resource archive index has trailing bytes";
}

}  // namespace

ResourceArchive ResourceArchive::Parse(std::string_view file) {
  ResourceArchive a;
  // Without an archive the whole file is the executable and the state stays Absent; an accepted
  // archive lowers this to its start.
  a.executableSize_ = file.size();
  if (file.size() < kFooterSize || !HasMagic(file.data() + file.size() - kFooterSize)) return a;
  const Footer f = DecodeFooter(file.data() + file.size() - kFooterSize);
  a.error_ = CheckFooter(f, file.size());
  if (a.error_.empty()) {
    ParseRegion(file.substr(f.archiveStart), f.archiveStart, f, a.entries_, a.error_);
  }
  if (!a.error_.empty()) {
    a.state_ = State::Damaged;
    a.entries_.clear();
    return a;
  }
  a.state_ = State::Ok;
  a.executableSize_ = f.archiveStart;
  return a;
}

// Reads the footer first and then only the archive, never the executable part in front of it. A
// file that is too short or lacks the magic is Absent, which is not an error.
ResourceArchive ResourceArchive::Read(const std::filesystem::path& file) {
  ResourceArchive a;
  const FileHandle in = FileHandle::OpenRead(file);
  if (!in) {
    a.state_ = State::Unreadable;
    a.error_ = ErrnoText("cannot open", file);
    return a;
  }
  const std::optional<FileHandle::Info> info = in.Describe();
  char footer[kFooterSize];
  std::string region;
  Footer f;
  if (!info || !info->regular) {
    a.state_ = State::Unreadable;
    a.error_ = file.string() + " is not a readable regular file";
  } else if (info->size < kFooterSize) {
    a.executableSize_ = info->size;
  } else if (!in.ReadAt(info->size - kFooterSize, footer, kFooterSize)) {
    a.state_ = State::Unreadable;
    a.error_ = ErrnoText("cannot read", file);
  } else if (!HasMagic(footer)) {
    a.executableSize_ = info->size;
  } else {
    const uint64_t size = info->size;
    f = DecodeFooter(footer);
    a.error_ = CheckFooter(f, size);
    if (a.error_.empty()) {
      // The region has to run through the footer, since ParseRegion works out the file size from
      // the region's length.
      region.resize(size - f.archiveStart);
      if (!in.ReadAt(f.archiveStart, region.data(), region.size())) {
        a.state_ = State::Unreadable;
        a.error_ = ErrnoText("cannot read", file);
      } else {
        ParseRegion(region, f.archiveStart, f, a.entries_, a.error_);
      }
    }
    // A failed read has set error_ too, so without this test it would be reported as Damaged.
    if (a.state_ != State::Unreadable) {
      a.state_ = a.error_.empty() ? State::Ok : State::Damaged;
    }
    if (a.state_ == State::Ok) {
      a.executableSize_ = f.archiveStart;
    } else {
      // ParseRegion may have added entries before it met the bad one; a partly read archive is not
      // handed out.
      a.entries_.clear();
      if (a.state_ == State::Damaged) a.error_ = file.string() + ": " + a.error_;
    }
  }
  return a;
}

// The pointer leads into entries_, so a later Put, Remove or RemoveType may invalidate it.
const ResourceEntry* ResourceArchive::Find(const ResourceKey& key) const {
  for (const auto& e : entries_) {
    if (e.key.Matches(key)) return &e;
  }
  return nullptr;
}

const ResourceEntry* ResourceArchive::Find(uint32_t type, uint32_t id) const {
  return Find(ResourceKey::Id(type, id));
}

const ResourceEntry* ResourceArchive::Find(uint32_t type, std::u16string_view name) const {
  return Find(ResourceKey::Named(type, Text(name)));
}

void ResourceArchive::Put(ResourceEntry entry) {
  // Names are stored upper-cased, as the Windows resource compiler does.
  entry.key.name = UpperAscii(std::move(entry.key.name));
  if (!entry.key.name.empty()) entry.key.id = 0;
  for (auto& e : entries_) {
    if (e.key.Matches(entry.key)) {
      // Replacing in place keeps the entry's position, and with it the order Serialize writes.
      e = std::move(entry);
      return;
    }
  }
  entries_.push_back(std::move(entry));
}

bool ResourceArchive::Remove(const ResourceKey& key) {
  return std::erase_if(entries_, [&key](const ResourceEntry& e) { return e.key.Matches(key); }) > 0;
}

size_t ResourceArchive::RemoveType(uint32_t type) {
  return std::erase_if(entries_, [type](const ResourceEntry& e) { return e.key.type == type; });
}

// For an executable of 1000 bytes and two unnamed entries of 10 and 20 bytes, the data lands at
// 1000 and 1010, the index at 1030 and the footer at 1082.
std::string ResourceArchive::Serialize(uint64_t executableSize) const {
  std::string out;
  std::vector<uint64_t> offsets;
  for (const auto& e : entries_) {
    offsets.push_back(executableSize + out.size());
    out += e.data;
  }
  const uint64_t indexOffset = executableSize + out.size();
  for (size_t i = 0; i < entries_.size(); ++i) {
    const auto& k = entries_[i].key;
    Put32(out, k.type);
    Put32(out, k.name.empty() ? k.id : 0);
    Put64(out, offsets[i]);
    Put64(out, entries_[i].data.size());
    // The length field has 16 bits; WriteWithArchive turns away longer names before it calls this.
    Put16(out, static_cast<uint16_t>(k.name.size()));
    for (char16_t c : k.name) Put16(out, c);
  }
  out.append(kMagic, sizeof kMagic);
  Put32(out, kVersion);
  Put32(out, static_cast<uint32_t>(entries_.size()));
  Put64(out, executableSize);
  Put64(out, indexOffset);
  return out;
}

Result<void> WriteWithArchive(const std::filesystem::path& source, uint64_t executableSize,
                              const ResourceArchive& archive, const std::filesystem::path& target) {
  for (const auto& e : archive.entries()) {
    if (e.key.name.size() > 0xFFFF) return Fail("resource name too long: " + e.key.Describe());
  }
  FileHandle in = FileHandle::OpenRead(source);
  if (!in) return Fail(ErrnoText("cannot open", source));
  // The caller learned executableSize from an earlier read, and the file may have shrunk since.
  const std::optional<FileHandle::Info> info = in.Describe();
  if (!info || info->size < executableSize) {
    return Fail(source.string() + " changed while it was being read");
  }
  // A bare file name has no parent path. The temporary file goes into the target's own folder
  // because a rename cannot move a file between file systems.
  const auto dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  // UTF-8 throughout: the pattern is a string (path(std::string) would not read it as UTF-8 on
  // Windows).
  std::string tempName = dir.string() + "/." + target.filename().string() + ".XXXXXX";
  FileHandle out = FileHandle::CreateUnique(tempName);
  if (!out) return Fail(ErrnoText("cannot create a file in", dir));
  const std::filesystem::path tempPath(std::u8string(tempName.begin(), tempName.end()));
  std::string error;
  std::string buffer(1 << 16, '\0');
  // Copies in pieces of 64 KiB: 150000 bytes go as 65536, 65536 and 18928. From here on each step
  // runs only while error is empty, so the first failure is the one reported.
  for (uint64_t done = 0; error.empty() && done < executableSize;) {
    const uint64_t n = std::min<uint64_t>(buffer.size(), executableSize - done);
    if (!in.ReadAt(done, buffer.data(), n))
      error = ErrnoText("cannot read", source);
    else if (!out.WriteAll(buffer.data(), n))
      error = ErrnoText("cannot write", tempName);
    done += n;
  }
  const std::string tail = archive.Serialize(executableSize);
  if (error.empty() && !out.WriteAll(tail.data(), tail.size()))
    error = ErrnoText("cannot write", tempName);
  if (error.empty() && !out.SetMode(info->mode)) error = ErrnoText("cannot set mode of", tempName);
  // Flushed before the rename, so that a crash cannot leave the target's name on contents that
  // never reached the disk.
  if (error.empty() && !out.Sync()) error = ErrnoText("cannot flush", tempName);
  // Closes after a failure too, but keeps the earlier message.
  if (!out.Close() && error.empty()) error = ErrnoText("cannot close", tempName);
  in.Close();  // Windows renames nothing over a file that is still open

  if (error.empty() && !out.ReplaceByRename(tempPath, target)) {
    return Fail(ErrnoText("cannot replace", target));  // the written file is gone already
  }
  if (error.empty()) return {};
  // A failure to remove the temporary file is ignored in favour of the error that led here.
  std::error_code ignored;
  std::filesystem::remove(tempPath, ignored);
  return Fail(error);
}

namespace {
// Guards both variables below.
std::mutex g_ownMutex;
std::filesystem::path g_ownPath;  // empty: the running executable
std::shared_ptr<const ResourceArchive> g_ownArchive;
}  // namespace

std::filesystem::path OwnExecutablePath() {
  {
    // The lock ends with this block, so the system is asked for the path without holding it.
    std::lock_guard lock(g_ownMutex);
    if (!g_ownPath.empty()) return g_ownPath;
  }
  const std::string utf8 = SelfProcess::ExecutablePath();
  if (utf8.empty()) return SystemExecutableFile();
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

void SetOwnExecutablePath(const std::filesystem::path& path) {
  std::lock_guard lock(g_ownMutex);
  g_ownPath = path;
  // The cached archive belongs to the previous path. Callers that still hold it keep a valid copy
  // through their shared_ptr.
  g_ownArchive.reset();
}

std::shared_ptr<const ResourceArchive> OwnResources() {
  std::lock_guard lock(g_ownMutex);
  // The file is read under the lock, so threads that arrive together share one read. A damaged or
  // unreadable result is cached as well.
  if (!g_ownArchive) {
    // OwnExecutablePath cannot be used here: it would lock g_ownMutex a second time, and
    // std::mutex is not recursive.
    const std::filesystem::path p = g_ownPath.empty() ? SystemExecutableFile() : g_ownPath;
    g_ownArchive = std::make_shared<const ResourceArchive>(ResourceArchive::Read(p));
  }
  return g_ownArchive;
}

// Writes neither a byte order mark nor a terminator; "A" becomes 41 00.
std::string EncodeUtf16Le(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char16_t c : text) Put16(out, c);
  return out;
}

Text DecodeUtf16Le(std::string_view bytes) {
  Text out;
  out.reserve(bytes.size() / 2);
  // Adding to i instead of subtracting from the size keeps empty input from wrapping. Five bytes
  // give two units.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    out += static_cast<char16_t>(Get16(bytes.data() + i));
  return out;
}

Text LoadStr(uint32_t id) {
  // This shared_ptr must live until the text is decoded: another thread may reset the cache
  // meanwhile, and e points into the archive.
  const auto archive = OwnResources();
  const ResourceEntry* e = archive->Find(ResType::String, id);
  return e == nullptr ? Text() : DecodeUtf16Le(e->data);
}

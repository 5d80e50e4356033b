#pragma once
// Executable resources: an archive appended to the end of the launcher's file
// (ELF and PE loaders ignore trailing bytes). Entries are keyed like Win32 resources: a type
// and either an integer id or a case-insensitive name. The byte format is in
// docs/resource-format.md.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/Result.h"
#include "platform/Text.h"

// Resource types, numbered as Win32 numbers them.
namespace ResType {
inline constexpr uint32_t Icon = 3;     // one PNG image
inline constexpr uint32_t String = 6;   // one string-table entry: UTF-16LE text
inline constexpr uint32_t Font = 8;     // unused by the launcher; fonts are RCDATA by name
inline constexpr uint32_t RcData = 10;  // raw bytes
inline constexpr uint32_t GroupIcon = 14;
}  // namespace ResType

struct ResourceKey {
  uint32_t type = 0;
  uint32_t id = 0;  // used when name is empty
  Text name;        // compared without regard to ASCII case

  static ResourceKey Id(uint32_t type, uint32_t id) { return {type, id, {}}; }
  static ResourceKey Named(uint32_t type, Text name) { return {type, 0, std::move(name)}; }
  bool Matches(const ResourceKey& other) const;
  // "type 10 id 64832" / "type 10 name \"CANDARA\"", for messages.
  std::string Describe() const;
};

struct ResourceEntry {
  ResourceKey key;
  std::string data;
};

class ResourceArchive {
 public:
  enum class State {
    Ok,          // archive read (possibly with no entries)
    Absent,      // the file ends without an archive: an empty archive
    Damaged,     // a footer is there but the archive does not hold together
    Unreadable,  // the file could not be opened or read
  };

  // Reads the archive at the end of `file`. Never reads outside the file and
  // never trusts a count or an offset before checking it against the file.
  static ResourceArchive Read(const std::filesystem::path& file);
  // Parses a whole file held in memory (tests, tools).
  static ResourceArchive Parse(std::string_view fileBytes);

  State state() const { return state_; }
  bool usable() const { return state_ == State::Ok || state_ == State::Absent; }
  const std::string& error() const { return error_; }
  // Bytes of the file that come before the archive: the executable proper.
  uint64_t executableSize() const { return executableSize_; }

  const ResourceEntry* Find(const ResourceKey& key) const;
  const ResourceEntry* Find(uint32_t type, uint32_t id) const;
  const ResourceEntry* Find(uint32_t type, std::u16string_view name) const;
  const std::vector<ResourceEntry>& entries() const { return entries_; }

  // Adds the entry or replaces the one with the same key.
  void Put(ResourceEntry entry);
  // Removes the entry with this key; false when there was none.
  bool Remove(const ResourceKey& key);
  // Removes every entry of a type (used to replace the string table); returns how many.
  size_t RemoveType(uint32_t type);

  // The archive bytes for an executable of `executableSize` bytes: data, index, footer.
  std::string Serialize(uint64_t executableSize) const;

 private:
  State state_ = State::Absent;
  std::string error_;
  uint64_t executableSize_ = 0;
  std::vector<ResourceEntry> entries_;
};

// Writes the first `executableSize` bytes of `source` followed by `archive`
// to `target` atomically: a new file in target's folder, then a rename over
// target. The permission bits of `source` are kept. On failure target is
// untouched.
Result<void> WriteWithArchive(const std::filesystem::path& source, uint64_t executableSize,
                              const ResourceArchive& archive, const std::filesystem::path& target);

// The running executable. Tests point it at another file; the launcher's
// folder (data.dat, the game) follows it.
std::filesystem::path OwnExecutablePath();
void SetOwnExecutablePath(const std::filesystem::path& path);  // empty: the running one again

// The system's side (posix/ResourcesSystem.cpp; win/ResourcesSystem.cpp): the path
// to open to read the running executable's bytes. On Linux /proc/self/exe,
// which keeps naming the file we run even after a rename over it; on Windows
// the module's own path (a running executable cannot be replaced there).
std::filesystem::path SystemExecutableFile();

// The running executable's archive, read once and cached (until the path is
// set again). Its state() tells an absent archive from a damaged one.
std::shared_ptr<const ResourceArchive> OwnResources();

// Text as UTF-16 little-endian bytes (string-table entries, settings fields);
// decoding ignores a last odd byte.
std::string EncodeUtf16Le(std::u16string_view text);
Text DecodeUtf16Le(std::string_view bytes);

// String-table entry `id` of the running executable; an absent id is empty.
Text LoadStr(uint32_t id);

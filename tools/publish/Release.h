#pragma once
// What a release folder records: files.xml (for launchers) and the publish
// cache (for the next publish), plus the manifest timestamp.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Publish {

struct ManifestEntry {
  std::string path;    // manifest form: backslash separators
  std::string hash;    // 32 lower-case hex digits
  std::string sha256;  // 64 lower-case hex digits; written only when not empty
  uint64_t size = 0;   // bytes of the .bz2
  bool critical = false;
  bool once = false;
  uint64_t rawSize = 0;  // bytes of the file itself (the manifest's rawsize)
  // The chunk index of a big file (manifest path of its .bz2), or empty.
  std::string index;
  uint64_t indexSize = 0;
  std::string indexSha256;
};

struct Manifest {
  uint64_t timestamp = 0;  // bit pattern of a positive double
  std::optional<ManifestEntry> self;
  std::vector<ManifestEntry> entries;
};

// Timestamp texts: 16 upper-case hex digits of the double's bit pattern.
std::string TimestampHex(uint64_t bits);
std::optional<uint64_t> ParseTimestampHex(const std::string& text);
uint64_t DoubleBits(double value);
double BitsDouble(uint64_t bits);

// A timestamp strictly greater (as a double) than `previous`, normally `now`.
// Fails (nullopt) only when nothing greater exists.
std::optional<uint64_t> NextTimestamp(double now, std::optional<double> previous);

std::string ManifestXml(const Manifest& manifest);

struct PreviousRelease {
  std::optional<double> timestamp;  // from files.xml when it has a readable one
  std::vector<std::string> paths;   // manifest paths of every entry, self included
  std::string warning;              // set when files.xml exists but is damaged
};
PreviousRelease ReadPreviousRelease(const std::filesystem::path& manifestFile);

// The publish cache: for each manifest path, what the source looked like when
// its .bz2 was made.
struct CacheEntry {
  uint64_t size = 0;
  int64_t mtimeNs = 0;
  std::string hash;
  uint64_t bz2Size = 0;
};
struct Cache {
  int level = 0;
  std::optional<double> timestamp;
  std::map<std::string, CacheEntry> entries;
};
constexpr const char* kCacheName = ".publish-cache";
Cache ReadCache(const std::filesystem::path& file);
std::string CacheText(const Cache& cache);

}  // namespace Publish

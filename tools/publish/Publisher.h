#pragma once
// Turns a game folder into a release folder: one .bz2 per file, files.xml
// last, stale files removed after the new manifest is in place.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "publish/Compress.h"

namespace Publish {

struct Options {
  std::filesystem::path gameDir;
  std::filesystem::path releaseDir;
  std::optional<std::filesystem::path> rulesFile;
  std::optional<std::filesystem::path> self;  // the launcher executable
  // A private key (PEM): every entry gets its sha256 and files.xml its signature.
  std::optional<std::filesystem::path> signKey;
  int level = 9;
  unsigned jobs = 0;               // 0: one per core
  uint64_t parallelFileBytes = 0;  // files this big are shared by all workers; 0: four blocks
  bool progress = false;           // a progress line on stderr
  Engine engine = Engine::kOurs;   // the bzip2 encoder
  std::function<double()> clock;   // seconds since the epoch; the system clock when empty
  // Delta updates: files of at least deltaFrom bytes (0: none) are cut at
  // chunk ends of about chunkAverage bytes and get an index.
  uint64_t deltaFrom = uint64_t{64} << 20;
  uint32_t chunkAverage = 1u << 20;
  // Where the compressed chunks are kept for the next publish (empty: the
  // user's cache folder), and how much it may hold; 0 keeps none.
  std::filesystem::path chunkCache;
  uint64_t chunkCacheBytes = uint64_t{4} << 30;
};

struct Report {
  bool ok = false;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  size_t files = 0;                     // entries in the manifest, self included
  std::vector<std::string> compressed;  // manifest paths compressed this time
  size_t reused = 0;
  size_t indexed = 0;             // entries with a chunk index
  uint64_t chunksFromCache = 0;   // chunks whose blocks the chunk cache had
  uint64_t chunksCompressed = 0;  // chunks compressed (and cached) this time
  size_t removed = 0;
  uint64_t bytesIn = 0;
  uint64_t bytesOut = 0;
  double seconds = 0;
  uint64_t timestamp = 0;
  std::string signedBy;  // the signing key's short fingerprint
};

Report Run(const Options& options);

}  // namespace Publish

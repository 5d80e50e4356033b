#pragma once
// The delta transfer of one changed entry that has an index and an old copy:
// index (fetched, checked against the manifest) -> plan (old copy's chunks vs
// the index) -> part file built chunk by chunk: copied chunks re-hashed,
// missing runs fetched by single-range GETs and decoded from their first bit,
// every chunk's length and SHA-256 checked -> rename once the whole file's MD5
// (and SHA-256 where given) match. Anything it refuses leaves the target as it
// was, and the caller fetches the file whole as always.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bzip/Chunker.h"
#include "formats/Result.h"
#include "session/DeltaPlan.h"
#include "session/HttpClient.h"
#include "session/WorkList.h"

namespace Delta {

// The old copy's chunks under `params`, hashed; cancelled() is asked between
// pieces. Fails when the file cannot be read (or was cancelled).
Result<std::vector<DeltaPlan::LocalChunk>> ChunkFile(const std::filesystem::path& file,
                                                     const bzip::ChunkParams& params,
                                                     const std::function<bool()>& cancelled);

struct Job {
  File entry;                     // with its index attributes
  std::string bz2Url;             // the entry's .bz2
  std::string indexUrl;           // its index
  std::filesystem::path target;   // where the new file goes
  std::filesystem::path oldCopy;  // the file on disk now (usually the target)
  // Old chunks found on an earlier pass over the old copy, with the
  // parameters they were cut with; read again when absent or cut otherwise.
  std::optional<std::vector<DeltaPlan::LocalChunk>> oldChunks;
  std::optional<bzip::ChunkParams> oldChunkParams;
  bool executable = false;
};

enum class Outcome {
  Installed,  // the new file is in place, whole and matching
  Refused,    // not done, nothing lost: fetch the file whole (reason says why)
  Dropped,    // a transfer broke off, or the server was busy: the part file holds
              // whole chunks to go on from (a later try, or the next start)
  Cancelled,  // the player stopped it; the part file stays for later
  Failed,     // the disk refused (reason says how): the part file is gone
};

struct Report {
  Outcome outcome = Outcome::Refused;
  std::string reason;
  uint64_t fetched = 0;  // body bytes received (the index's included)
  size_t requests = 0;
  uint64_t copied = 0;  // raw bytes taken from the old copy
  uint64_t kept = 0;    // raw bytes a cut earlier attempt left and this one kept
  int systemError = 0;  // Failed: the system's error number
};

struct Hooks {
  // The request for a URL with the session's limits and verification.
  std::function<Http::Request(const std::string& url)> request;
  // Asked between pieces: true stops the transfer.
  std::function<bool()> cancelled;
  // Body bytes received so far, whenever more arrive.
  std::function<void(uint64_t fetched)> progress;
  // Once the plan stands: the compressed bytes still to fetch for it (what a
  // meter of the whole download should count instead of the whole .bz2).
  std::function<void(uint64_t toFetch)> planned;
};

class Transfer {
 public:
  Transfer(HttpClient& http, Hooks hooks, DeltaPlan::Options options = {})
      : http_(http), hooks_(std::move(hooks)), options_(options) {}
  Report Run(const Job& job);

 private:
  struct Fetched;
  // The index's raw bytes; `passing` tells a failure a later try may cure
  // (the transfer broke off, the server was busy) from a refusal.
  Result<std::string> FetchIndex(const Job& job, Report& report, bool& passing);
  Outcome FetchRange(const std::string& url, uint64_t from, uint64_t to, Fetched& into,
                     Report& report);

  HttpClient& http_;
  Hooks hooks_;
  DeltaPlan::Options options_;
};

}  // namespace Delta

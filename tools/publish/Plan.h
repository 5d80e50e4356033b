#pragma once
// What a publish is going to do, decided before any byte is compressed: one
// job per manifest entry (the launcher's self entry first), where its .bz2
// and its temporary file go, and which .bz2 of the last publish may be
// reused. Planning reads the game folder's scan, the release's cache and its
// files.xml; it writes nothing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "formats/Result.h"
#include "publish/Release.h"
#include "publish/Scan.h"

namespace Publish {

struct Job {
  SourceFile file;
  std::string manifestPath;
  bool isSelf = false;
  std::filesystem::path target;
  std::filesystem::path temp;
  const CacheEntry* cached = nullptr;  // a candidate for reuse; points into Plan::cache
  // Results, filled by the compress stage.
  bool done = false;
  bool reused = false;
  std::string error;
  std::string hash;
  std::string sha256;
  uint64_t bz2Size = 0;
  // A big file's chunk index (delta updates): where it goes, and what it was.
  std::filesystem::path indexTarget;
  std::filesystem::path indexTemp;
  std::string indexManifestPath;  // empty: no index
  uint64_t indexSize = 0;
  std::string indexSha256;
  bool indexReused = false;
};

struct Plan {
  std::vector<Job> jobs;  // the self entry first, then the scan's order
  Cache cache;            // the last publish's cache
  PreviousRelease previous;
  std::vector<std::string> errors;    // when not empty, nothing else was planned
  std::vector<std::string> warnings;  // in the order a publish reports them

  Plan() = default;
  Plan(Plan&&) = default;  // the jobs' cache pointers survive a move of the map
  Plan& operator=(Plan&&) = default;
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;
};

struct PlanInput {
  std::filesystem::path release;  // canonical
  ScanResult scan;
  std::optional<std::filesystem::path> self;  // the launcher executable
  int level = 9;
  std::string tempSuffix;  // appended to each target for its temporary file
};

// Refusals of the scan, a launcher that cannot be published, or a plan.
Plan MakePlan(PlanInput input);

// Creates the folders the targets go into; fails at the first that cannot be
// made.
Result<void> CreateTargetFolders(const Plan& plan);

// Removes every job's temporary file.
void RemoveTemps(const Plan& plan);

}  // namespace Publish

#include "publish/Plan.h"

#include <sys/stat.h>

#include <system_error>

#include "formats/DeltaIndex.h"
#include "formats/ManifestPath.h"

namespace fs = std::filesystem;

namespace Publish {

Plan MakePlan(PlanInput input) {
  Plan plan;
  for (const std::string& refusal : input.scan.refusals)
    plan.errors.push_back("refused " + refusal);

  std::optional<Job> selfJob;
  if (input.self) {
    struct stat st {};
    std::string name = input.self->filename().string();
    if (::stat(input.self->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      plan.errors.push_back("launcher " + input.self->string() + " is not a readable file");
    } else if (std::string why = CheckName(name); !why.empty()) {
      plan.errors.push_back("refused launcher name \"" + name + "\": " + why);
    } else {
      Job job;
      job.file.path = name;
      job.file.source = *input.self;
      job.file.size = static_cast<uint64_t>(st.st_size);
      job.file.mtimeNs = MtimeNs(st);
      job.isSelf = true;
      selfJob = std::move(job);
    }
  }
  if (!plan.errors.empty()) return plan;

  if (selfJob) plan.jobs.push_back(std::move(*selfJob));
  for (SourceFile& file : input.scan.files) {
    if (input.self && plan.jobs.front().file.path == file.path) {
      // The launcher travels as the self entry; a game entry of the same name
      // would overwrite the running executable.
      plan.warnings.push_back("\"" + file.path +
                              "\" is the launcher; it is published as the self entry only");
      continue;
    }
    Job job;
    job.file = std::move(file);
    plan.jobs.push_back(std::move(job));
  }

  plan.cache = ReadCache(input.release / kCacheName);
  plan.previous = ReadPreviousRelease(input.release / "files.xml");
  if (!plan.previous.warning.empty()) plan.warnings.push_back(plan.previous.warning);

  for (Job& job : plan.jobs) {
    job.manifestPath = ManifestPath::FromSlashed(job.file.path).Backslashed();
    job.target = input.release / (job.file.path + ".bz2");
    job.temp = job.target;
    job.temp += input.tempSuffix;
    job.indexTarget = input.release / DeltaIndex::NameFor(job.file.path);
    job.indexTemp = job.indexTarget;
    job.indexTemp += input.tempSuffix;
    // The last publish's .bz2 may stand when the source looks as it did then
    // (size and modification time), the level is the same and the .bz2 on
    // disk has the size it had; the compress stage still compares the MD5.
    auto hit = plan.cache.entries.find(job.manifestPath);
    if (plan.cache.level == input.level && hit != plan.cache.entries.end() &&
        hit->second.size == job.file.size && hit->second.mtimeNs == job.file.mtimeNs) {
      struct stat st {};
      if (::stat(job.target.c_str(), &st) == 0 &&
          static_cast<uint64_t>(st.st_size) == hit->second.bz2Size)
        job.cached = &hit->second;
    }
  }
  return plan;
}

Result<void> CreateTargetFolders(const Plan& plan) {
  for (const Job& job : plan.jobs) {
    std::error_code ec;
    fs::create_directories(job.target.parent_path(), ec);
    if (ec)
      return Fail("cannot create folder " + job.target.parent_path().string() + ": " +
                  ec.message());
  }
  return {};
}

void RemoveTemps(const Plan& plan) {
  for (const Job& job : plan.jobs) {
    std::error_code ignored;
    if (!job.temp.empty()) fs::remove(job.temp, ignored);
    if (!job.indexTemp.empty()) fs::remove(job.indexTemp, ignored);
  }
}

}  // namespace Publish

// qdelta: brings one file of an installation up to a release with the
// launcher's delta transfer, and says what it cost. For benchmarks and for
// checking a release by hand:
//   qdelta [--checked] BASE_URL ENTRY_PATH OLD_FILE NEW_FILE
// BASE_URL ends with '/', ENTRY_PATH as in files.xml. --checked first reads
// OLD_FILE as the launcher's full check does (its MD5, with the chunks' cut
// points and CRC-32C on the way) and hands those chunks to the transfer, so
// the time covers the check and the transfer as a session runs them; without
// it the transfer reads the old copy itself. Prints one line:
// "outcome fetched=N requests=N copied=N kept=N seconds=S" (and the reason
// for anything but installed). Exit 0 when installed, 3 when refused (the
// launcher would fetch the file whole), 1 otherwise.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/ManifestPath.h"
#include "platform/FileHandle.h"
#include "session/Checker.h"
#include "session/ChunkScan.h"
#include "session/DeltaTransfer.h"
#include "session/Manifest.h"
#include "session/Md5.h"
#include "session/Utf8.h"

namespace {

std::string Fetch(const std::string& url, bool& ok) {
  std::string body;
  Http::Request request;
  request.url = url;
  Http::Handlers handlers;
  handlers.data = [&](const char* data, size_t size) {
    body.append(data, size);
    return body.size() <= ManifestReader::kMaxManifestBytes;
  };
  const Http::Result got = SystemHttp().Perform(request, handlers);
  ok = got.outcome == Http::Outcome::Done && got.status == 200;
  return body;
}

const char* Name(Delta::Outcome outcome) {
  switch (outcome) {
    case Delta::Outcome::Installed:
      return "installed";
    case Delta::Outcome::Refused:
      return "refused";
    case Delta::Outcome::Dropped:
      return "dropped";
    case Delta::Outcome::Cancelled:
      return "cancelled";
    case Delta::Outcome::Failed:
      break;
  }
  return "failed";
}

// A manifest path as the tail of a URL ('\' becomes '/').
std::string UrlPath(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

}  // namespace

// The check's read of a file: MD5 and, on the way, its chunks.
bool CheckRead(const std::filesystem::path& file, Delta::Job& job) {
  FileHandle in = FileHandle::OpenRead(file);
  Md5 md5;
  if (!in || !md5.Init()) return false;
  Delta::ChunkScan chunks(Checker::kDeltaChunkParams);
  std::vector<char> block(128 * 1024);
  ssize_t n = 0;
  while ((n = in.Read(block.data(), block.size())) > 0) {
    md5.Update(block.data(), static_cast<size_t>(n));
    chunks.Update(reinterpret_cast<const uint8_t*>(block.data()), static_cast<size_t>(n));
  }
  Digest digest{};
  if (n < 0 || !md5.Final(digest)) return false;
  if (digest == job.entry.hash) return true;  // the same file: nothing to keep
  job.oldChunks = chunks.Finish();
  job.oldChunkParams = chunks.Params();
  return true;
}

int main(int argc, char** argv) {
  const bool checked = argc > 1 && std::string(argv[1]) == "--checked";
  if (checked) {
    --argc;
    ++argv;
  }
  if (argc != 5) {
    std::fprintf(stderr, "usage: qdelta [--checked] BASE_URL ENTRY_PATH OLD_FILE NEW_FILE\n");
    return 2;
  }
  const std::string base = argv[1];
  const std::string entryPath = argv[2];
  bool ok = false;
  const std::string manifestText = Fetch(base + "files.xml", ok);
  if (!ok) {
    std::fprintf(stderr, "qdelta: cannot fetch %sfiles.xml\n", base.c_str());
    return 1;
  }
  const Result<Manifest> manifest = ManifestReader::Read(manifestText);
  if (!manifest) {
    std::fprintf(stderr, "qdelta: %s\n", manifest.message().c_str());
    return 1;
  }
  const File* entry = nullptr;
  for (const File& e : manifest->entries)
    if (ToUtf8(e.path) == entryPath) entry = &e;
  if (entry == nullptr) {
    std::fprintf(stderr, "qdelta: files.xml has no entry %s\n", entryPath.c_str());
    return 1;
  }
  Delta::Job job;
  job.entry = *entry;
  job.bz2Url = base + UrlPath(entryPath) + ".bz2";
  if (entry->delta) job.indexUrl = base + UrlPath(entry->delta->path);
  job.oldCopy = argv[3];
  job.target = argv[4];
  if (job.target != job.oldCopy) {
    // The new file is built beside the target; the old copy stays where it is.
    std::error_code ignored;
    std::filesystem::remove(job.target, ignored);
  }
  Delta::Hooks hooks;
  hooks.request = [](const std::string& url) {
    Http::Request request;
    request.url = url;
    return request;
  };
  const auto start = std::chrono::steady_clock::now();
  if (checked && !CheckRead(job.oldCopy, job)) {
    std::fprintf(stderr, "qdelta: cannot read %s\n", job.oldCopy.string().c_str());
    return 1;
  }
  const Delta::Report report = Delta::Transfer(SystemHttp(), hooks).Run(job);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s fetched=%llu requests=%zu copied=%llu kept=%llu seconds=%.3f%s%s\n",
              Name(report.outcome), static_cast<unsigned long long>(report.fetched),
              report.requests, static_cast<unsigned long long>(report.copied),
              static_cast<unsigned long long>(report.kept), seconds,
              report.reason.empty() ? "" : " reason=", report.reason.c_str());
  return report.outcome == Delta::Outcome::Installed ? 0
         : report.outcome == Delta::Outcome::Refused ? 3
                                                     : 1;
}

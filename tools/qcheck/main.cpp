// qcheck: runs the launcher's check phase over an installation folder against
// a files.xml, with no server and no window, and names the files a launcher
// would download. For benchmarks (the check alone, without the launcher's
// start and manifest transfer) and for checking an installation by hand:
//   qcheck [--quick] [--runs N] FILES_XML [FOLDER]
// Prints each file left to download, then the best time of the runs on
// stderr. Exit status 0 when nothing is left, 1 when something is, 2 on bad
// input.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/Text.h"
#include "platform/Thread.h"
#include "session/Checker.h"
#include "session/ManifestStage.h"
#include "session/WorkList.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: qcheck [--quick] [--runs N] FILES_XML [FOLDER]\n");
  return 2;
}

// One check phase over a copy of the entries, as a session runs it: critical
// entries first, the pool on a thread of its own while this thread is the
// main loop. Returns the seconds it took; `left` receives the list closed.
double CheckOnce(const WorkList& entries, bool fullCheck, const std::filesystem::path& root,
                 WorkList& left) {
  left = entries;
  PumpLoop loop(PumpLoop::Mode::Shared);
  SetMainLoop(&loop);
  const auto start = std::chrono::steady_clock::now();
  WorkListOps::PartitionCritical(left);
  WorkListOps::AppendSentinel(left);
  std::atomic<bool> done{false};
  std::thread session([&] {
    Checker::RunPool(left, fullCheck, nullptr, root, CPUCount());
    done = true;
    loop.Wake();
  });
  loop.RunUntil([&] { return done.load(); });
  session.join();
  WorkListOps::CloseWorkList(left);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  SetMainLoop(nullptr);
  return took.count();
}

}  // namespace

int main(int argc, char** argv) {
  bool fullCheck = true;
  int runs = 1;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      fullCheck = false;
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
      if (runs < 1) return Usage();
    } else if (argv[i][0] == '-') {
      return Usage();
    } else {
      args.emplace_back(argv[i]);
    }
  }
  if (args.empty() || args.size() > 2) return Usage();

  std::ifstream in(args[0], std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "qcheck: cannot read %s\n", args[0].c_str());
    return 2;
  }
  Result<ManifestStage::Release> read = ManifestStage::ReadRelease(text.str(), {}, 0);
  if (!read) {
    std::fprintf(stderr, "qcheck: %s: %s\n", args[0].c_str(), read.message().c_str());
    return 2;
  }
  const WorkList& entries = read->manifest.entries;
  // Empty: the working directory, as the launcher checks its own folder.
  const std::filesystem::path root = args.size() > 1 ? args[1] : "";

  WorkList left;
  double best = 0;
  for (int run = 0; run < runs; ++run) {
    const double took = CheckOnce(entries, fullCheck, root, left);
    if (run == 0 || took < best) best = took;
  }
  for (const File& file : left) {
    if (!file.path.empty()) std::printf("%s\n", TextCodec::Utf8(file.path).c_str());
  }
  std::fprintf(stderr, "%zu entries checked, %zu left to download, %.4f s\n", entries.size(),
               left.empty() ? size_t{0} : left.size() - 1, best);
  return left.empty() ? 0 : 1;
}

// Our decoder against libbz2 over streams from every writer we know of, fed
// whole, in random chunks, and cut at every byte near each block edge.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "bzip/Block.h"
#include "bzip/BzipTestSupport.h"
#include "publish/ParallelFile.h"

namespace {
using namespace BzipTest;
namespace fs = std::filesystem;

// Runs of every length around the run-length stages' edges (4, 5, 255, 256,
// 259, 260) of bytes that also change, plus all 256 byte values.
std::string Runs() {
  std::string s;
  for (int len : {1, 2, 3, 4, 5, 6, 250, 254, 255, 256, 257, 258, 259, 260, 261, 1000, 5000}) {
    s += std::string(static_cast<size_t>(len), static_cast<char>('a' + len % 7));
    // The byte after a run is len % 256, which for these lengths never falls in 'a' to 'g', so a
    // run ends at exactly len: 260 is closed by byte 4, 1000 by byte 232.
    s += static_cast<char>(len % 256);
  }
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

// Words from a small vocabulary: text-like, compressible, not only runs.
std::string Words(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"quarnel ", "launcher ", "patch ", "game ", "block ",
                                       "stream ",  "the ",      "of ",    "a ",    "\n"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += kWords[rng() % 10];
  // The loop stops once s has at least n bytes, so the last word may overshoot and is cut here.
  s.resize(n);
  return s;
}

struct TempFile {
  fs::path path;
  explicit TempFile(const std::string& name)
      : path(fs::temp_directory_path() /
             ("bzip-corpus-" + std::to_string(::getpid()) + "-" + name)) {}
  ~TempFile() {
    // The error_code overload reports a failure instead of throwing, which matters inside a
    // destructor.
    std::error_code ec;
    fs::remove(path, ec);
  }
};

void WriteAll(const fs::path& p, const std::string& data) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before a command or ParallelFile opens it.
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

bool HaveTool(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The output of `command < input`.
std::string Run(const std::string& command, const std::string& input) {
  // popen gives a pipe in one direction, so the input goes through a file and the pipe carries the
  // output. The file is removed on return, after pclose has waited for the command.
  TempFile in("in");
  WriteAll(in.path, input);
  std::string out;
  FILE* p = ::popen((command + " < " + in.path.string()).c_str(), "r");
  if (p == nullptr) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << command;
  return out;
}

std::string Publish(const std::string& input, int level) {
  TempFile in("pub-in");
  TempFile out("pub-out");
  WriteAll(in.path, input);
  Publish::ParallelFile file(in.path, out.path, level, Publish::Engine::kOurs, nullptr);
  // Work is repeated on this thread until it reports Finished; the outcome and the output file are
  // read after that.
  while (file.Work() != Publish::ParallelFile::Step::Finished) {
  }
  const Result<Publish::Compressed> outcome = file.Outcome();
  EXPECT_TRUE(outcome.ok()) << outcome.message();
  return ReadAll(out.path);
}

// The tests pick cases by name, so its form matters: writer, level and input as in "bzip2-1/runs",
// or plain "batch". body is the compressed stream, data the bytes it must decode to.
struct Case {
  std::string name;
  std::string body;
  std::string data;
};

// Every writer over the inputs; big inputs only where they add blocks.
std::vector<Case> Corpus() {
  // A bzip2 block holds about 100,000 bytes times the level, so bzip2 needs three blocks for the
  // random input at level 1 and one from level 3. The zeros fit one block even at level 1: the
  // first run-length stage turns each 255 of them into 5 bytes, about 29,400 in total.
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"empty", ""},
      {"tiny", "hello"},
      {"runs", Runs()},
      {"random", RandomBytes(250000, 3)},
      {"words", Words(300000, 4)},
      {"zeros", std::string(1500000, '\0')},
  };
  std::vector<std::pair<std::string, std::string>> writers;
  // bzip2 itself is not probed for: without it the exit check in Run fails. The tools below add
  // cases where they are installed.
  for (int level = 1; level <= 9; ++level) {
    writers.emplace_back("bzip2-" + std::to_string(level), "bzip2 -c -" + std::to_string(level));
  }
  if (HaveTool("lbzip2")) {
    writers.emplace_back("lbzip2-1", "lbzip2 -c -n2 -1");
    writers.emplace_back("lbzip2-9", "lbzip2 -c -n2 -9");
  }
  if (HaveTool("pbzip2")) {
    writers.emplace_back("pbzip2-1", "pbzip2 -c -p2 -1");
    writers.emplace_back("pbzip2-9", "pbzip2 -c -p2 -9");
  }
  if (HaveTool("python3")) {
    writers.emplace_back("python-1",
                         "python3 -c 'import bz2,sys; "
                         "sys.stdout.buffer.write(bz2.compress(sys.stdin.buffer.read(), 1))'");
    writers.emplace_back("python-9",
                         "python3 -c 'import bz2,sys; "
                         "sys.stdout.buffer.write(bz2.compress(sys.stdin.buffer.read(), 9))'");
  }
  std::vector<Case> cases;
  for (const auto& [writer, command] : writers) {
    for (const auto& [input, data] : inputs) {
      cases.push_back({writer + "/" + input, Run(command, data), data});
    }
  }
  for (int level : {1, 9}) {
    for (const auto& [input, data] : inputs) {
      cases.push_back(
          {"publish-" + std::to_string(level) + "/" + input, Publish(data, level), data});
    }
  }
  // Several files back to back, as in a batch response.
  Case batch{"batch", {}, {}};
  for (const auto& [input, data] : inputs) {
    batch.body += Run("bzip2 -c -1", data);
    batch.data += data;
  }
  cases.push_back(batch);
  return cases;
}

const std::vector<Case>& SharedCorpus() {
  // Built on first use and kept for the whole process, so later tests reuse the streams instead of
  // running the compressors again.
  static const std::vector<Case> corpus = Corpus();
  return corpus;
}

// Stream offsets (in bytes) of every block magic and end marker at any bit.
std::vector<size_t> BlockEdges(const std::string& body) {
  std::vector<size_t> edges;
  uint64_t window = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    window = (window << 8) | static_cast<uint8_t>(body[i]);
    // Blocks are not byte-aligned, so each new byte is tried at eight shifts. k is the number of
    // bits after the candidate; 48 + k is at most 55, which the 64-bit window holds.
    for (int k = 7; k >= 0; --k) {
      if (i * 8 + 8 < 48u + static_cast<unsigned>(k)) continue;
      const uint64_t v = (window >> k) & ((uint64_t{1} << 48) - 1);
      // The offset is rounded down to the byte where the magic begins. One that starts at bit 35
      // ends before bit 83, so it is found at i = 10, k = 5: (88 - 48 - 5) / 8 = 4.
      if (v == bzip::kBlockMagic || v == bzip::kEndMagic)
        edges.push_back((i * 8 + 8 - 48 - static_cast<unsigned>(k)) / 8);
    }
  }
  return edges;
}

TEST(BzipCorpus, EveryWriterDecodesToTheSameBytesAsLibbz2) {
  // One decoder serves all cases and plans, so state left over from one stream would show in the
  // next.
  bzip::ParallelDecoder dec(2);
  std::mt19937 rng(11);
  for (const Case& c : SharedCorpus()) {
    const Verdict ref = Reference(c.body);
    ASSERT_EQ(ref.kind, Verdict::Kind::kOk) << c.name;
    ASSERT_EQ(ref.out, c.data) << c.name;
    // Whole, then in random chunks of 1 byte to 64 KiB.
    std::vector<size_t> cuts;
    for (size_t at = 0; at < c.body.size();) {
      // About half of the steps are at most 64 bytes, the others up to 65536. The last cut lands
      // at or past the end of the body.
      at += 1 + rng() % (rng() % 2 ? 65536 : 64);
      cuts.push_back(at);
    }
    for (const auto& plan : {std::vector<size_t>{}, cuts}) {
      const Verdict ours = Ours(dec, c.body, plan);
      EXPECT_EQ(ours.kind, Verdict::Kind::kOk) << c.name << " code " << ours.code;
      EXPECT_TRUE(ours.out == c.data) << c.name;
    }
  }
}

TEST(BzipCorpus, CutsAtEveryByteNearBlockEdgesDecodeTheSame) {
  bzip::ParallelDecoder dec(2);
  for (const Case& c : SharedCorpus()) {
    // Streams of several small blocks and the batch: every kind of edge
    // (block to block, block to end marker, end marker to the next header).
    const bool level1 = c.name.find("-1/") != std::string::npos;
    if (!(level1 && c.body.size() < 300000) && c.name != "batch") continue;
    const std::vector<size_t> edges = BlockEdges(c.body);
    for (size_t edge : edges) {
      for (size_t d = 0; d <= 16; ++d) {
        // d runs the cut from 8 bytes before the edge to 8 after it. The test keeps the unsigned
        // subtraction from wrapping: for edge 4, d = 0 to 4 give cut 0 and d = 16 gives 12.
        const size_t cut = edge + d >= 8 ? edge + d - 8 : 0;
        const Verdict ours = Ours(dec, c.body, {cut});
        ASSERT_EQ(ours.kind, Verdict::Kind::kOk)
            << c.name << " cut " << cut << " code " << ours.code;
        ASSERT_TRUE(ours.out == c.data) << c.name << " cut " << cut;
      }
    }
  }
}

TEST(BzipCorpus, OneWorkerAndManyWorkersAgree) {
  for (unsigned workers : {1u, 3u, 8u}) {
    bzip::ParallelDecoder dec(workers);
    for (const Case& c : SharedCorpus()) {
      // rfind from position 0 matches a prefix, so "lbzip2-1/" and "pbzip2-1/" are left out
      // although they contain the same text.
      if (c.name.rfind("bzip2-1/", 0) != 0 && c.name != "batch") continue;
      const Verdict ours = Ours(dec, c.body, {c.body.size() / 3});
      EXPECT_EQ(ours.kind, Verdict::Kind::kOk) << c.name << " workers " << workers;
      EXPECT_TRUE(ours.out == c.data) << c.name << " workers " << workers;
    }
  }
}

}  // namespace

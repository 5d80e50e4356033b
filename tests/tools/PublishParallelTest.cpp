/*
 * Checks that one file compressed by several threads comes out as a single ordinary bzip2 stream,
 * and that a whole publish built on this writes correct entries. Worker threads take steps from a
 * shared ParallelFile until nothing is left, and the outcome is read only after they have joined.
 * Results are judged from outside: libbz2 decodes the target and OpenSSL hashes the raw data.
 * Tests that compress run once per encoder. Test data is built from fixed seeds and sizes, so a
 * failure can be repeated.
 */
#include <bzlib.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "publish/Compress.h"
#include "publish/ParallelFile.h"
#include "publish/Publisher.h"
#include "publish/Release.h"
#include "support/TempDir.h"
#include "support/TestData.h"

namespace fs = std::filesystem;
using namespace Publish;
using TestFiles::RandomBytes;
using TestFiles::ReadFile;
using TestFiles::WriteFile;

namespace {

std::string Md5HexOf(const std::string& data) {
  Md5Digest digest{};
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr);
  return Md5Hex(digest);
}

// Decodes `stream`, which must be exactly one bzip2 stream with nothing after it.
::testing::AssertionResult DecodesToOneStream(const std::string& stream,
                                              const std::string& expected) {
  bz_stream bz{};
  if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK)
    return ::testing::AssertionFailure() << "no decoder";
  // The spare byte gives a stream that decodes to more than `expected` room to show it, and keeps
  // the buffer from being empty when `expected` is.
  std::string out(expected.size() + 1, '\0');
  bz.next_in = const_cast<char*>(stream.data());
  bz.avail_in = static_cast<unsigned>(stream.size());
  bz.next_out = out.data();
  bz.avail_out = static_cast<unsigned>(out.size());
  // One call is enough, since all input and all output space are handed over at once. A stream cut
  // short or one too long for the buffer does not end in BZ_STREAM_END and fails below.
  int rc = BZ2_bzDecompress(&bz);
  size_t produced = out.size() - bz.avail_out;
  unsigned left = bz.avail_in;
  BZ2_bzDecompressEnd(&bz);
  if (rc != BZ_STREAM_END) return ::testing::AssertionFailure() << "decoder said " << rc;
  // The decoder stops at the end of the first stream, so pieces written as separate streams one
  // after another would leave bytes here.
  if (left != 0) return ::testing::AssertionFailure() << left << " bytes after the stream";
  out.resize(produced);
  if (out != expected)
    return ::testing::AssertionFailure() << "decoded bytes differ (" << produced << " bytes)";
  return ::testing::AssertionSuccess();
}

// Runs of every length from 1 to 300, so pieces are cut next to runs of
// 3, 4, 254, 255 and 256 equal bytes.
std::string Runs(size_t size) {
  std::string s;
  // Lengths go 1 to 300 and back to 1 (300 % 300 + 1). Neighbouring runs always differ in letter,
  // also at the wrap, where 'g' (300 % 7 = 6) meets 'b', so no two runs merge into a longer one.
  for (size_t length = 1; s.size() < size; length = length % 300 + 1)
    s.append(length, static_cast<char>('a' + length % 7));
  s.resize(size);
  return s;
}

// Takes the generator's output directly, without a library distribution, so a seed gives the same
// text with every standard library. The 7 must stay equal to the number of words.
std::string Words(size_t size, unsigned seed) {
  static const char* kWords[] = {"launcher ",  "patch ", "game ",  "server ",
                                 "manifest\n", "block ", "stream "};
  std::mt19937 gen(seed);
  std::string s;
  while (s.size() < size) s += kWords[gen() % 7];
  s.resize(size);
  return s;
}

const std::pair<Engine, const char*> kEngines[] = {{Engine::kOurs, "our encoder"},
                                                   {Engine::kLibbz2, "libbz2"}};

// One piece may hold several blocks, so the number of pieces is not the answer.
size_t BlockCount(const std::vector<bzip::EncodedBlocks>& pieces) {
  size_t n = 0;
  for (const bzip::EncodedBlocks& p : pieces) n += p.blocks.size();
  return n;
}

class PublishParallel : public ::testing::Test {
 protected:
  // Lets `workers` threads share one file until it is finished; returns how
  // many times Finished was reported.
  static int RunShared(ParallelFile& file, int workers) {
    std::atomic<int> finished{0};
    std::vector<std::thread> pool;
    for (int w = 0; w < workers; ++w) {
      pool.emplace_back([&] {
        // A step that is neither Finished nor NothingLeft just means there is more to do. The loop
        // goes on after Finished too, so a second report would be counted.
        for (ParallelFile::Step step; (step = file.Work()) != ParallelFile::Step::NothingLeft;)
          if (step == ParallelFile::Step::Finished) ++finished;
      });
    }
    // The threads use `file` and `finished` by reference, so they must be joined before the count
    // is read.
    for (std::thread& t : pool) t.join();
    return finished;
  }

  TestFiles::TempDir temp_{"publish-parallel"};
  // Refers into temp_, so temp_ has to be declared first.
  const fs::path& dir_ = temp_.path();
};

TEST_F(PublishParallel, SharedFileIsOneStreamOfTheWholeFile) {
  struct Case {
    const char* name;
    std::string data;
    int level;
    int workers;
  };
  // Level 1 means blocks of 100,000 bytes, so 700,000 random bytes need at least seven of them and
  // the workers really have pieces to share.
  const Case cases[] = {
      {"random, many blocks", RandomBytes(700 * 1000, 1), 1, 3},
      {"runs of every length", Runs(1500 * 1000), 1, 2},
      {"words", Words(1200 * 1000, 2), 1, 2},
      // Long runs shrink so much that pieces stop at their input limit and a
      // run is cut between two blocks.
      {"zeros beyond the piece limit", std::string(12 << 20, '\0'), 1, 2},
      {"mixed, level 9",
       Words(900 * 1000, 3) + std::string(300000, 'x') + RandomBytes(1000 * 1000, 4), 9, 2},
      {"one byte", "q", 1, 2},
      {"one worker", RandomBytes(300 * 1000, 5), 1, 1},
  };
  for (const auto& [engine, engineName] : kEngines)
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + std::string(", ") + engineName);
      fs::path source = dir_ / "in.bin";
      fs::path target = dir_ / "out.bz2";
      WriteFile(source, c.data);
      std::atomic<uint64_t> progress{0};
      ParallelFile file(source, target, c.level, engine, &progress);
      EXPECT_EQ(RunShared(file, c.workers), 1);
      const Result<Compressed> outcome = file.Outcome();
      ASSERT_TRUE(outcome.ok()) << outcome.message();
      const Compressed& r = *outcome;
      // Read while `file` still exists: the target has to be complete once the workers are done,
      // not only when the object goes away.
      std::string stream = ReadFile(target);
      EXPECT_EQ(r.outBytes, stream.size());
      EXPECT_EQ(r.inBytes, c.data.size());
      // Progress counts bytes of the source, not of the smaller output, and ends at exactly the
      // file's size.
      EXPECT_EQ(progress.load(), c.data.size());
      EXPECT_EQ(Md5Hex(r.md5), Md5HexOf(c.data));
      EXPECT_EQ(stream.substr(0, 4), std::string("BZh") + static_cast<char>('0' + c.level));
      EXPECT_TRUE(DecodesToOneStream(stream, c.data));
    }
}

TEST_F(PublishParallel, PiecesFillOneBlockAndNoMore) {
  // Noise between runs of every length: the cut must count the run coding as
  // the compressor does, so the piece fits one block and a little more does not.
  std::string noise = RandomBytes(4 << 20, 6);
  std::string data;
  // A full round of 300 lengths makes 51,150 bytes and uses 6,000 of noise. Reaching 2 MiB takes
  // about 41 rounds, or 246,000 bytes of noise, well inside the 4 MiB there are.
  for (size_t at = 0, length = 1; data.size() < (2 << 20); at += 20, length = length % 300 + 1) {
    data.append(noise, at, 20);
    data.append(length, static_cast<char>(length));
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  BlockFill fill(100000 - 19 - 64);
  size_t fit = fill.Take(bytes, data.size());
  // Shows that Take stopped because the block was full and not because the data ran out, which
  // also leaves input for the longer attempt below.
  ASSERT_TRUE(fill.Full());
  for (const auto& [engine, engineName] : kEngines) {
    SCOPED_TRACE(engineName);
    std::vector<bzip::EncodedBlocks> blocks;
    ASSERT_TRUE(CompressToBlocks(bytes, fit, 1, engine, blocks).ok());
    EXPECT_EQ(BlockCount(blocks), 1u);
    blocks.clear();
    // Near the cut about 290 equal bytes and 20 of noise code to some 30 bytes. So 2,000 more
    // input bytes add roughly 190 to the 99,917 allowed above, which passes 100,000 and forces a
    // second block.
    ASSERT_TRUE(CompressToBlocks(bytes, fit + 2000, 1, engine, blocks).ok());
    EXPECT_EQ(BlockCount(blocks), 2u);
  }
}

TEST_F(PublishParallel, MissingSourceFinishesWithAnErrorAndNoTarget) {
  // The progress counter is optional; this run passes none.
  ParallelFile file(dir_ / "gone.bin", dir_ / "gone.bin.bz2", 9, Engine::kOurs, nullptr);
  EXPECT_EQ(RunShared(file, 2), 1);
  const Result<Compressed> outcome = file.Outcome();
  ASSERT_FALSE(outcome.ok());
  EXPECT_NE(outcome.message().find("gone.bin"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "gone.bin.bz2"));
}

TEST_F(PublishParallel, PublishSharesLargeFilesAndTheManifestMatches) {
  // Several shared files at once, next to small ones, with more workers
  // than cores: every entry must still be finished and correct.
  std::vector<std::pair<std::string, std::string>> files = {
      {"big1.bin", Words(700 * 1000, 7)},
      {"big2.bin", RandomBytes(450 * 1000, 8)},
      {"big3.bin", Runs(600 * 1000)},
      {"small.txt", "small"},
      {"empty", ""},
  };
  for (auto& [name, data] : files) WriteFile(dir_ / "game" / name, data);
  for (const auto& [engine, engineName] : kEngines) {
    SCOPED_TRACE(engineName);
    // Each encoder gets its own release folder, or the second run could reuse the .bz2 files of
    // the first and test nothing.
    const fs::path release = dir_ / (std::string("release-") + engineName);
    Options options;
    options.gameDir = dir_ / "game";
    options.releaseDir = release;
    options.level = 1;
    options.jobs = 4;
    // The three big files (450,000 bytes and up) are above this size, the other two below it.
    options.parallelFileBytes = 200 * 1000;
    options.engine = engine;
    Report report = Publish::Run(options);
    ASSERT_TRUE(report.ok) << (report.errors.empty() ? "" : report.errors.front());
    std::string manifest = ReadFile(release / "files.xml");
    for (auto& [name, data] : files) {
      SCOPED_TRACE(name);
      std::string stream = ReadFile(release / (name + ".bz2"));
      EXPECT_TRUE(DecodesToOneStream(stream, data));
      // The hash and rawsize belong to the source file, size to the .bz2. The search also fixes
      // the order of the attributes.
      std::string entry = "path=\"" + name + "\" hash=\"" + Md5HexOf(data) + "\" size=\"" +
                          std::to_string(stream.size()) + "\" rawsize=\"" +
                          std::to_string(data.size()) + "\"";
      EXPECT_NE(manifest.find(entry), std::string::npos) << manifest;
    }
  }
}

// An unset and an empty setting both mean the default. Names must match exactly, including case,
// and the engine column is not looked at for refused ones.
TEST(PublishEngine, SettingPicksTheEncoderAndRefusesOthers) {
  const struct {
    const char* setting;
    bool ok;
    Engine engine;
  } cases[] = {{nullptr, true, Engine::kOurs},   {"", true, Engine::kOurs},
               {"ours", true, Engine::kOurs},    {"libbz2", true, Engine::kLibbz2},
               {"LIBBZ2", false, Engine::kOurs}, {"bzip2", false, Engine::kOurs}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(unset)");
    const Result<Engine> got = EngineFor(c.setting);
    ASSERT_EQ(got.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*got, c.engine);
    } else {
      EXPECT_NE(got.message().find("QUARNEL_ENCODER"), std::string::npos) << got.message();
    }
  }
}

}  // namespace

// publish for delta updates: big files cut at chunk ends into one ordinary
// stream, their index named by the manifest (and signed with it), unchanged
// chunks taken from the chunk cache, index names refused as game files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bzip/BlockRun.h"
#include "bzip/Crc32c.h"
#include "formats/DeltaIndex.h"
#include "formats/Hex.h"
#include "platform/Digest.h"
#include "platform/Signing.h"
#include "publish/Publisher.h"
#include "session/Decompressor.h"
#include "session/Manifest.h"
#include "session/ReleaseSignature.h"
#include "support/TempDir.h"
#include "support/TestData.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;
using TestFiles::ReadFile;
using TestFiles::WriteFile;

namespace {

// Compressible text with random stretches, so chunks and blocks both vary.
std::string GameBytes(size_t size, unsigned seed) {
  // The text depends on size and seed alone: the same pair gives the same bytes in each run, and
  // another seed gives the new content that the patch test inserts.
  static const char* kWords[] = {"launcher ", "patch ", "game ", "server ", "manifest\n"};
  std::string s;
  unsigned x = seed;
  while (s.size() < size) {
    x = x * 1103515245u + 12345u;
    // The choice uses the bits above the lowest 16, because the low bits of such a generator
    // repeat after a short period.
    if ((x >> 16) % 50 == 0)
      s += TestFiles::RandomBytes(3000, x);
    else
      s += kWords[(x >> 16) % 5];
  }
  // The last piece may run past the wanted size, so the surplus is cut off.
  s.resize(size);
  return s;
}

std::string Unpack(const std::string& bz2) {
  std::string raw;
  // The limit is 64 MiB of unpacked data, far above what these tests pack.
  EXPECT_TRUE(bzip::DecodeSmallStream(reinterpret_cast<const uint8_t*>(bz2.data()), bz2.size(),
                                      size_t{64} << 20, raw));
  return raw;
}

// A game folder with one file above the delta threshold and one far below it. Game, release and
// chunk cache lie side by side, because a cache inside the release folder is refused.
struct PublishDelta : ::testing::Test {
  // Must stay the first field: the paths below are built from it, and fields are initialised in
  // the order they are declared.
  TestFiles::TempDir tmp{"publish-delta"};
  fs::path game = tmp.path() / "game";
  fs::path release = tmp.path() / "release";
  fs::path cache = tmp.path() / "chunk-cache";
  std::string big = GameBytes(3'000'000, 1);

  void SetUp() override {
    WriteFile(game / "data" / "big.pak", big);
    WriteFile(game / "small.txt", "small");
  }

  // Publishes with small limits, so that 3,000,000 bytes count as a big file. With chunks of 65536
  // bytes on average that gives about 46 of them. Release and cache stay between calls, so a
  // second Run in a test meets what the first one left.
  Publish::Report Run(int jobs = 2, std::optional<fs::path> key = std::nullopt) {
    Publish::Options o;
    o.gameDir = game;
    o.releaseDir = release;
    o.level = 1;
    o.jobs = static_cast<unsigned>(jobs);
    o.parallelFileBytes = 200'000;
    o.deltaFrom = 1'000'000;
    o.chunkAverage = 65536;
    o.chunkCache = cache;
    o.signKey = std::move(key);
    Publish::Report report = Publish::Run(o);
    // ASSERT macros work only in functions that return void, so this notes a failure and still
    // returns the report. The error list is tested first, as front() on an empty one is undefined.
    EXPECT_TRUE(report.ok) << (report.errors.empty() ? "" : report.errors.front());
    return report;
  }

  // The big file's index, checked against its .bz2 and its bytes: chunks
  // tile both, and each decodes on its own from its first bit.
  DeltaIndex::Index CheckIndex(const std::string& raw) {
    // The release must have been published from exactly the bytes in raw, or each comparison below
    // fails.
    const std::string bz2 = ReadFile(release / "data" / "big.pak.bz2");
    const Result<DeltaIndex::Index> index =
        DeltaIndex::Read(Unpack(ReadFile(release / "data" / "big.pak.quarnel-index.bz2")));
    EXPECT_TRUE(index) << (index ? "" : index.message());
    // Ends the check early, because the index must not be dereferenced when reading it failed.
    if (!index) return {};
    EXPECT_EQ(index->rawSize, raw.size());
    EXPECT_EQ(index->bz2Size, bz2.size());
    Sha256Digest sha{};
    // This hash covers the packed file as it is served; the hashes of the single chunks further
    // down cover unpacked bytes.
    Digests::Sha256Of(bz2, sha);
    EXPECT_TRUE(std::equal(sha.begin(), sha.end(), index->bz2Sha256.begin()));
    EXPECT_GT(index->chunks.size(), 10u);
    // bzip2 blocks do not begin at byte boundaries, so chunks are placed by bit and decoded from a
    // bit reader.
    bzip::PaddedBits bits;
    bits.Append(reinterpret_cast<const uint8_t*>(bz2.data()), bz2.size());
    // Where each chunk begins in the unpacked file; used to cut the matching piece out of raw.
    const std::vector<uint64_t> offsets = index->RawOffsets();
    for (size_t i = 0; i < index->chunks.size(); ++i) {
      const DeltaIndex::Chunk& c = index->chunks[i];
      std::string out;
      // Decodes only this chunk's blocks, with nothing carried over from the chunk before. That
      // independence is what lets a single chunk be used alone.
      const bzip::RunResult run =
          bzip::DecodeBlockRun(bits, c.startBit, c.blockCount, index->level, c.rawLength, out);
      EXPECT_TRUE(run.ok()) << "chunk " << i;
      // The decoder must stop exactly at the recorded end; a wrong length would show here even if
      // the bytes came out right.
      EXPECT_EQ(run.endBit, c.startBit + c.bitLength) << "chunk " << i;
      EXPECT_EQ(run.combinedCrc, c.crc) << "chunk " << i;
      EXPECT_EQ(out, raw.substr(offsets[i], c.rawLength)) << "chunk " << i;
      Sha256Digest chunkSha{};
      Digests::Sha256Of(out, chunkSha);
      EXPECT_TRUE(std::equal(chunkSha.begin(), chunkSha.end(), c.sha256.begin())) << "chunk " << i;
      // This is the CRC-32C of the unpacked bytes, a different value from the checksum of the
      // bzip2 blocks compared above.
      EXPECT_EQ(c.rawCrc, bzip::Crc32c(0, reinterpret_cast<const uint8_t*>(out.data()), out.size()))
          << "chunk " << i;
    }
    return *index;
  }
};

TEST_F(PublishDelta, BigFilesGetAnIndexThatTheManifestNames) {
  for (int jobs : {1, 3}) {
    SCOPED_TRACE(jobs);
    // Clears the release so that both rounds publish into an empty folder. The chunk cache stays,
    // so the second round finds it filled.
    fs::remove_all(release);
    const Publish::Report report = Run(jobs);
    EXPECT_EQ(report.indexed, 1u);
    CheckIndex(big);
    const Result<Manifest> manifest = ManifestReader::Read(ReadFile(release / "files.xml"));
    ASSERT_TRUE(manifest);
    // Two entries: an index is never an entry of its own.
    ASSERT_EQ(manifest->entries.size(), 2u);
    for (const File& entry : manifest->entries) {
      // Takes either separator in the entry's path, while the index path below must have the
      // backslash.
      const bool isBig = entry.path == u"data/big.pak" || entry.path == u"data\\big.pak";
      ASSERT_EQ(entry.delta.has_value(), isBig);
      if (!isBig) continue;
      EXPECT_EQ(entry.delta->path, "data\\big.pak.quarnel-index.bz2");
      const std::string packed = ReadFile(release / "data" / "big.pak.quarnel-index.bz2");
      // Size and hash describe the packed index, the form in which it lies in the release, not its
      // unpacked content.
      EXPECT_EQ(entry.delta->size, static_cast<int64_t>(packed.size()));
      Sha256Digest sha{};
      Digests::Sha256Of(packed, sha);
      EXPECT_EQ(entry.delta->sha256, sha);
    }
  }
}

TEST_F(PublishDelta, APatchReusesTheUnchangedChunks) {
  const Publish::Report first = Run();
  // The cache folder does not exist yet, so each chunk has to be compressed.
  EXPECT_EQ(first.chunksFromCache, 0u);
  const DeltaIndex::Index before = CheckIndex(big);
  // Puts 20,000 new bytes in the middle, which moves the second half along by as much. Chunks cut
  // at fixed offsets would all change from there on, so reuse works only if the cuts follow the
  // content.
  const std::string patched =
      big.substr(0, 1'500'000) + GameBytes(20'000, 9) + big.substr(1'500'000);
  WriteFile(game / "data" / "big.pak", patched);
  const Publish::Report second = Run();
  const DeltaIndex::Index after = CheckIndex(patched);
  // Only the chunks around the insertion are compressed again.
  EXPECT_LE(second.chunksCompressed, 3u);
  // With 46 chunks, for example, at least 43 must come from the cache.
  EXPECT_GE(second.chunksFromCache, after.chunks.size() - 3);
  // Not all of them may come from there, since the inserted bytes were never published before.
  EXPECT_LT(second.chunksFromCache, after.chunks.size());
  EXPECT_GE(before.chunks.size(), after.chunks.size() - 3);
  // The cache is not served.
  for (const auto& item : fs::recursive_directory_iterator(release))
    EXPECT_EQ(item.path().string().find("chunk-cache"), std::string::npos);
}

TEST_F(PublishDelta, TheIndexGoesWhenTheFileNoLongerNeedsOne) {
  Run();
  ASSERT_TRUE(fs::exists(release / "data" / "big.pak.quarnel-index.bz2"));
  WriteFile(game / "data" / "big.pak", "now small");
  // Publishes over the same release, so the index left by the first run has to be removed.
  Run();
  EXPECT_FALSE(fs::exists(release / "data" / "big.pak.quarnel-index.bz2"));
  EXPECT_EQ(ReadFile(release / "files.xml").find("index="), std::string::npos);
}

TEST_F(PublishDelta, AnUnchangedFileKeepsItsIndex) {
  Run();
  const std::string index = ReadFile(release / "data" / "big.pak.quarnel-index.bz2");
  const Publish::Report again = Run();
  EXPECT_EQ(again.reused, 2u);
  // The file counts as indexed although nothing was built again, and the manifest must go on
  // naming its index.
  EXPECT_EQ(again.indexed, 1u);
  EXPECT_EQ(ReadFile(release / "data" / "big.pak.quarnel-index.bz2"), index);
  EXPECT_NE(ReadFile(release / "files.xml").find("indexsha256="), std::string::npos);
}

TEST_F(PublishDelta, SignedManifestCoversTheIndexAttributes) {
  // The key gets a folder of its own, outside the game and the release, so it is not published
  // with them.
  const fs::path key = tmp.path() / "keys" / "release.key";
  fs::create_directories(key.parent_path());
  ASSERT_TRUE(Signing::GenerateKeyFiles(key).ok());
  Run(2, key);
  const Result<Signing::PublicKey> pub =
      Signing::PublicKeyFromPem(ReadFile(Signing::PublicKeyFileFor(key)));
  ASSERT_TRUE(pub);
  const std::string manifest = ReadFile(release / "files.xml");
  EXPECT_EQ(ReleaseSignature::Verify(manifest, {*pub}).verdict, ReleaseSignature::Verdict::Valid);
  // Another index named in the signed text no longer verifies.
  std::string swapped = manifest;
  // The searched text is 13 characters long, so this is the first digit of the hash.
  const size_t at = swapped.find("indexsha256=\"") + 13;
  // Picks a digit that is sure to differ and is still valid hex, so the manifest stays well formed
  // and only the signature can object.
  swapped[at] = swapped[at] == 'a' ? 'b' : 'a';
  EXPECT_NE(ReleaseSignature::Verify(swapped, {*pub}).verdict, ReleaseSignature::Verdict::Valid);
}

TEST_F(PublishDelta, GameFilesMayNotTakeAnIndexName) {
  // Publishing adds .bz2 to a name, so the second file would be served under the very name of
  // big.pak's index. The first already bears that name.
  for (const char* name : {"data/big.pak.quarnel-index.bz2", "data/big.pak.quarnel-index"}) {
    fs::remove_all(release);
    WriteFile(game / name, "x");
    // Calls the publisher directly, because Run() treats a report that is not ok as a test
    // failure.
    Publish::Options o;
    o.gameDir = game;
    o.releaseDir = release;
    o.chunkCache = cache;
    const Publish::Report report = Publish::Run(o);
    EXPECT_FALSE(report.ok) << name;
    EXPECT_FALSE(fs::exists(release / "files.xml")) << name;
    // Removed so that the next name is refused on its own account.
    fs::remove(game / name);
  }
}

TEST_F(PublishDelta, TheChunkCacheMayNotLieInTheReleaseFolder) {
  Publish::Options o;
  o.gameDir = game;
  o.releaseDir = release;
  // Everything in the release folder is meant to be served, so a cache below it has to be refused
  // before a manifest is written.
  o.chunkCache = release / "cache";
  const Publish::Report report = Publish::Run(o);
  EXPECT_FALSE(report.ok);
  EXPECT_FALSE(fs::exists(release / "files.xml"));
}

// The launcher's engines (ours and libbz2) read the cut file as one stream.
TEST_F(PublishDelta, TheLaunchersEnginesReadTheCutFileWhole) {
  Run();
  const std::string bz2 = ReadFile(release / "data" / "big.pak.bz2");
  // Gathers the output and counts finished streams; returning true tells the decoder to go on.
  struct Collect final : Decompressor::Output {
    std::string out;
    int streams = 0;
    bool Bytes(const char* data, size_t size) override {
      out.append(data, size);
      return true;
    }
    bool StreamDone() override {
      ++streams;
      return true;
    }
  };
  for (DecoderEngine engine : Decompressor::Engines()) {
    SCOPED_TRACE(static_cast<int>(engine));
    const std::unique_ptr<Decompressor> decoder = Decompressor::Make(engine);
    Collect collect;
    ASSERT_EQ(decoder->Start(&collect, 1).outcome, Decompressor::Outcome::kGoesOn);
    // Feeds 65536 bytes at a time, so pieces end without regard to chunks or blocks. The last
    // piece is whatever remains.
    for (size_t at = 0; at < bz2.size(); at += 65536) {
      const Decompressor::Step step =
          decoder->Feed(bz2.data() + at, std::min<size_t>(65536, bz2.size() - at));
      ASSERT_EQ(step.outcome, Decompressor::Outcome::kGoesOn) << at;
    }
    // Must come after the last piece and before the output is looked at.
    EXPECT_EQ(decoder->Settle().outcome, Decompressor::Outcome::kGoesOn);
    // The cuts are made inside one stream; a file made of several joined streams would count more.
    EXPECT_EQ(collect.streams, 1);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of data.
    EXPECT_TRUE(collect.out == big);
  }
}

// Every other bzip2 decoder at hand reads the cut file whole.
TEST_F(PublishDelta, HeavyOtherDecodersReadTheCutFileWhole) {
  Run();
  const fs::path bz2 = release / "data" / "big.pak.bz2";
  const fs::path out = tmp.path() / "out";
  // The quotes keep a path with spaces in one piece for the shell; a path that holds a single
  // quote itself would break the command.
  const std::string quoted = "'" + bz2.string() + "'";
  // bzip2, lbzip2 and python3 must be installed and qdecode built, since a program that is not
  // found gives a nonzero code and fails the test.
  const struct {
    const char* program;
    std::string command;
  } decoders[] = {
      {"bzip2", "bzip2 -dc " + quoted},
      {"lbzip2", "lbzip2 -dc " + quoted},
      {"python3",
       "python3 -c 'import bz2,sys; sys.stdout.buffer.write(bz2.open(sys.argv[1]).read())' " +
           quoted},
      {"qdecode", std::string(LAUNCHER_BIN_DIR) + "/qdecode < " + quoted},
  };
  for (const auto& d : decoders) {
    // Takes away the previous decoder's output, so no decoder can pass on bytes it did not write.
    fs::remove(out);
    const int rc = std::system((d.command + " > '" + out.string() + "'").c_str());
    EXPECT_EQ(rc, 0) << d.command;
    EXPECT_TRUE(ReadFile(out) == big) << d.command;
  }
}

}  // namespace

// Content-defined chunks: the edges follow the content, so an edit moves only
// the chunks around it, and publish and the launcher cut alike.
#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bzip/Chunker.h"
#include "bzip/Crc32c.h"

namespace {

// Small chunks keep the fixtures small; the rule is the same at any average.
const bzip::ChunkParams kParams = bzip::ChunkParams::ForAverage(16384);

std::string Bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::vector<uint64_t> Lengths(const std::string& s) {
  return bzip::ChunkLengths(kParams, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// The chunks' contents, counted.
std::multiset<std::string> Chunks(const std::string& s) {
  std::multiset<std::string> chunks;
  size_t at = 0;
  for (uint64_t length : Lengths(s)) {
    chunks.insert(s.substr(at, length));
    at += length;
  }
  return chunks;
}

TEST(Chunker, LengthsStayInBoundsAndTileTheInput) {
  for (const std::string& input : {Bytes(2'000'000, 1), std::string(300'000, 'a'), Bytes(100, 2)}) {
    const std::vector<uint64_t> lengths = Lengths(input);
    ASSERT_FALSE(lengths.empty());
    EXPECT_EQ(std::accumulate(lengths.begin(), lengths.end(), uint64_t{0}), input.size());
    for (size_t i = 0; i < lengths.size(); ++i) {
      EXPECT_LE(lengths[i], kParams.max);
      if (i + 1 < lengths.size()) {
        EXPECT_GE(lengths[i], kParams.min);
      }
    }
  }
  // Bytes without content to cut at are cut at the maximum.
  const std::vector<uint64_t> flat = Lengths(std::string(300'000, 'a'));
  EXPECT_EQ(flat.front(), kParams.max);
  // Random bytes average near the average.
  const std::vector<uint64_t> random = Lengths(Bytes(2'000'000, 1));
  const double mean = 2'000'000.0 / static_cast<double>(random.size());
  EXPECT_GT(mean, kParams.average * 0.7);
  EXPECT_LT(mean, kParams.average * 2.0);
}

TEST(Chunker, PiecewiseScanFindsTheSameEdges) {
  const std::string input = Bytes(600'000, 3);
  std::vector<uint64_t> lengths;
  bzip::Chunker chunker(kParams);
  size_t at = 0;
  size_t start = 0;
  std::mt19937 rng(4);
  while (at < input.size()) {
    const size_t piece = std::min<size_t>(1 + rng() % 5000, input.size() - at);
    size_t used = 0;
    while (used < piece) {
      bool ended = false;
      used += chunker.Scan(reinterpret_cast<const uint8_t*>(input.data()) + at + used, piece - used,
                           ended);
      if (ended) {
        lengths.push_back(at + used - start);
        start = at + used;
      }
    }
    at += piece;
  }
  if (start < input.size()) lengths.push_back(input.size() - start);
  EXPECT_EQ(lengths, Lengths(input));
}

TEST(Chunker, EditsChangeOnlyTheChunksAroundThem) {
  const std::string old = Bytes(1'500'000, 5);
  const std::string fresh = Bytes(40'000, 6);
  const struct {
    const char* name;
    std::string edited;
    size_t editedBytes;  // bytes inserted or overwritten (a deletion: 0)
  } cases[] = {
      {"insert in the middle", old.substr(0, 700'000) + fresh + old.substr(700'000), 40'000},
      {"insert at the start", fresh + old, 40'000},
      {"append", old + fresh, 40'000},
      {"delete in the middle", old.substr(0, 500'000) + old.substr(530'000), 0},
      {"delete at the start", old.substr(1'000), 0},
      {"overwrite in place", old.substr(0, 900'000) + fresh + old.substr(940'000), 40'000},
      {"two edits",
       old.substr(0, 200'000) + fresh + old.substr(200'000, 900'000) + old.substr(1'110'000),
       40'000},
  };
  const std::multiset<std::string> before = Chunks(old);
  uint64_t allChanged = 0;
  uint64_t allEdited = 0;
  for (const auto& c : cases) {
    uint64_t changed = 0;
    for (const std::string& chunk : Chunks(c.edited))
      if (before.count(chunk) == 0) changed += chunk.size();
    // The edit and some chunks after it while the chunk starts find the old
    // edges again (usually one or two, now and then several); chunks of fixed
    // length would change everything after the edit.
    EXPECT_LE(changed, c.editedBytes + 16 * kParams.average) << c.name;
    EXPECT_GT(changed, 0u) << c.name;
    allChanged += changed;
    allEdited += c.editedBytes;
  }
  // On the whole, a few chunks per edit.
  EXPECT_LE(allChanged, allEdited + std::size(cases) * 4 * kParams.average);
}

TEST(Chunker, EdgesAreFixedAcrossBuilds) {
  // Publish and every launcher must agree: a change of the gear table or the
  // masks shows here (and needs a new index version).
  const std::vector<uint64_t> lengths = Lengths(Bytes(200'000, 7));
  const std::vector<uint64_t> first(lengths.begin(), lengths.begin() + 5);
  EXPECT_EQ(first, (std::vector<uint64_t>{25752, 10655, 19666, 21925, 9961}));
}

TEST(Chunker, ParametersAreChecked) {
  EXPECT_EQ(bzip::ChunkParams{}.Problem(), "");
  EXPECT_EQ(bzip::ChunkParams::ForAverage(1 << 16).Problem(), "");
  EXPECT_NE(bzip::ChunkParams::ForAverage(3 << 16).Problem(), "");  // not a power of two
  EXPECT_NE((bzip::ChunkParams{1 << 20, 2 << 20, 4 << 20}).Problem(), "");
  EXPECT_NE((bzip::ChunkParams{1 << 20, 1 << 18, 1 << 19}).Problem(), "");
}

// The chunk checksum of a delta index: publish and launchers on any processor
// must compute the same value, so the instruction and the tables agree.
TEST(ChunkCrc, KnownValuesAndBothWaysAgree) {
  const auto crc = [](const std::string& s) {
    return bzip::Crc32c(0, reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  const struct {
    std::string bytes;
    uint32_t crc;
  } known[] = {
      {"", 0},
      {"123456789", 0xE3069283u},  // the CRC-32C check value
      {std::string(32, '\0'), 0x8A9136AAu},
      {std::string(32, '\xFF'), 0x62A8AB43u},
  };
  for (const auto& k : known) EXPECT_EQ(crc(k.bytes), k.crc) << k.bytes.size();
  // Any length and alignment, in one piece or continued piece by piece.
  const std::string data = Bytes(5000, 9);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  for (size_t from : {0, 1, 3, 7}) {
    for (size_t size : {0, 1, 7, 8, 9, 63, 4096, 4993}) {
      const uint32_t hardware = bzip::Crc32c(0, bytes + from, size);
      EXPECT_EQ(hardware, bzip::Crc32cPortable(0, bytes + from, size)) << from << " " << size;
      const size_t half = size / 3;
      EXPECT_EQ(bzip::Crc32c(bzip::Crc32c(0, bytes + from, half), bytes + from + half, size - half),
                hardware);
    }
  }
  EXPECT_NE(crc(data), crc(data.substr(0, 2500) + "x" + data.substr(2501)));
}

}  // namespace

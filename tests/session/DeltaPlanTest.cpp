// The delta planner: which chunks are copied, which fetched, in how many
// requests, and whether it is worth it at all.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "session/DeltaPlan.h"

namespace {

DeltaIndex::Hash HashOf(int n) {
  DeltaIndex::Hash h{};
  h[0] = static_cast<uint8_t>(n);
  h[1] = static_cast<uint8_t>(n >> 8);
  return h;
}

// An index of `n` chunks of 1000 raw bytes; chunk i has hash i and
// `compressedBytes` bytes in the .bz2.
DeltaIndex::Index MakeIndex(size_t n, uint64_t compressedBytes) {
  DeltaIndex::Index index;
  uint64_t bit = 32;
  for (size_t i = 0; i < n; ++i) {
    DeltaIndex::Chunk c;
    c.rawLength = 1000;
    c.startBit = bit;
    c.bitLength = compressedBytes * 8;
    c.blockCount = 1;
    c.sha256 = HashOf(static_cast<int>(i));
    bit += c.bitLength;
    index.chunks.push_back(c);
    index.rawSize += 1000;
  }
  index.bz2Size = (bit + 80 + 7) / 8;
  return index;
}

// The old copy holds the chunks named in `have`, laid out one after another.
std::vector<DeltaPlan::LocalChunk> Local(const std::vector<int>& have) {
  std::vector<DeltaPlan::LocalChunk> local;
  uint64_t at = 0;
  for (int h : have) {
    local.push_back({at, 1000, HashOf(h)});
    at += 1000;
  }
  return local;
}

// The plan as text: "c" for a copied chunk, "[f..]" for one request.
std::string Shape(const DeltaPlan::Plan& plan) {
  std::string s;
  for (const DeltaPlan::Step& step : plan.steps) {
    if (step.kind == DeltaPlan::Step::Kind::Copy) {
      s += 'c';
    } else {
      s += '[';
      s += std::string(step.end - step.first, 'f');
      s += ']';
    }
  }
  return s;
}

TEST(DeltaPlan, CopiesWhatIsOnDiskAndFetchesTheRest) {
  DeltaPlan::Options options;
  options.mergeGap = 2500;    // two chunks of 1000 compressed bytes are merged over
  options.maxRequest = 4500;  // four chunks per request
  const struct {
    const char* name;
    std::vector<int> have;
    const char* shape;
  } cases[] = {
      {"all there", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "cccccccccc"},
      {"old copy reordered", {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, "cccccccccc"},
      {"one changed", {0, 1, 2, 3, 5, 6, 7, 8, 9}, "cccc[f]ccccc"},
      {"first and last changed", {1, 2, 3, 4, 5, 6, 7, 8}, "[f]cccccccc[f]"},
      {"short gap merged", {0, 1, 3, 4, 6, 7, 8, 9}, "cc[ffff]cccc"},
      {"long gap kept", {0, 2, 3, 4, 6, 7, 8, 9}, "c[f]ccc[f]cccc"},
      {"long run split", {0, 9}, "c[ffff][ffff]c"},
      {"nothing there", {}, "[ffff][ffff][ff]"},
  };
  for (const auto& c : cases) {
    const DeltaIndex::Index index = MakeIndex(10, 1000);
    const DeltaPlan::Plan plan = DeltaPlan::Make(index, Local(c.have), 0, options);
    EXPECT_EQ(Shape(plan), c.shape) << c.name;
    uint64_t copied = 0;
    uint64_t fetched = 0;
    size_t next = 0;
    for (const DeltaPlan::Step& step : plan.steps) {
      EXPECT_EQ(step.first, next) << c.name;  // every chunk once, in order
      next = step.end;
      if (step.kind == DeltaPlan::Step::Kind::Copy) {
        copied += 1000;
        // The copy reads the old chunk with the same hash.
        const auto& want = index.chunks[step.first].sha256;
        bool found = false;
        for (const auto& l : Local(c.have)) found |= l.offset == step.oldOffset && l.sha256 == want;
        EXPECT_TRUE(found) << c.name;
      } else {
        uint64_t from = 0, to = 0;
        DeltaPlan::ByteRange(index, step.first, step.end, from, to);
        EXPECT_EQ(step.fromByte, from);
        EXPECT_EQ(step.toByte, to);
        EXPECT_LE(step.fromByte * 8, index.chunks[step.first].startBit);
        fetched += step.toByte - step.fromByte;
      }
    }
    EXPECT_EQ(next, index.chunks.size()) << c.name;
    EXPECT_EQ(plan.copyBytes, copied) << c.name;
    EXPECT_EQ(plan.fetchBytes, fetched) << c.name;
  }
}

TEST(DeltaPlan, AChunkOfTheSameHashButAnotherLengthIsNotCopied) {
  const DeltaIndex::Index index = MakeIndex(3, 1000);
  std::vector<DeltaPlan::LocalChunk> local = Local({0, 1, 2});
  local[1].length = 999;
  EXPECT_EQ(Shape(DeltaPlan::Make(index, local, 0, DeltaPlan::Options{0, 1 << 20, 0.5})), "c[f]c");
}

// Chunks the check found carry a CRC-32C, not a SHA-256: they match an index
// chunk of the same length and CRC-32C, and only where the index has those.
TEST(DeltaPlan, ChunksKnownByTheirCrcMatchByCrcAndLength) {
  DeltaIndex::Index index = MakeIndex(3, 1000);
  for (size_t i = 0; i < 3; ++i) index.chunks[i].rawCrc = 0xC0DE0000u + static_cast<uint32_t>(i);
  const struct {
    const char* name;
    std::function<void(DeltaIndex::Index&, std::vector<DeltaPlan::LocalChunk>&)> change;
    const char* shape;
  } cases[] = {
      {"all match", [](auto&, auto&) {}, "ccc"},
      {"one CRC differs", [](auto&, auto& l) { l[1].crc ^= 1; }, "c[f]c"},
      {"one length differs", [](auto&, auto& l) { l[2].length = 999; }, "cc[f]"},
      {"an index without CRCs", [](auto& i, auto&) { i.rawCrcs = false; }, "[fff]"},
      // A SHA-256 where the check had one still decides by it.
      {"hashed chunk",
       [](auto&, auto& l) {
         l[0].crcOnly = false;
         l[0].crc = 0;
       },
       "ccc"},
  };
  for (const auto& c : cases) {
    DeltaIndex::Index changed = index;
    std::vector<DeltaPlan::LocalChunk> local;
    for (size_t i = 0; i < 3; ++i) {
      DeltaPlan::LocalChunk l;
      l.offset = 1000 * (2 - i);  // laid out in another order
      l.length = 1000;
      l.crc = index.chunks[i].rawCrc;
      l.crcOnly = true;
      if (i == 0) l.sha256 = index.chunks[0].sha256;
      local.push_back(l);
    }
    c.change(changed, local);
    const DeltaPlan::Plan plan =
        DeltaPlan::Make(changed, local, 0, DeltaPlan::Options{0, 1 << 20, 1});
    EXPECT_EQ(Shape(plan), c.shape) << c.name;
    for (const DeltaPlan::Step& step : plan.steps) {
      if (step.kind == DeltaPlan::Step::Kind::Copy) {
        EXPECT_EQ(step.oldOffset, 1000 * (2 - step.first)) << c.name;
      }
    }
  }
}

TEST(DeltaPlan, WorthItOnlyUnderHalfTheBz2) {
  const DeltaIndex::Index index = MakeIndex(10, 1000);  // a .bz2 of about 10 kB
  DeltaPlan::Options options;
  options.mergeGap = 0;
  const struct {
    std::vector<int> have;
    uint64_t indexBytes;
    bool worth;
  } cases[] = {
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 100, true},
      {{0, 1, 2, 3, 4, 5}, 100, true},    // four chunks and the index: under half
      {{0, 1, 2, 3, 4}, 100, false},      // five chunks and the index: over half
      {{0, 1, 2, 3, 4, 5}, 1200, false},  // a big index tips it
      {{}, 0, false},
  };
  for (const auto& c : cases) {
    const DeltaPlan::Plan plan = DeltaPlan::Make(index, Local(c.have), c.indexBytes, options);
    EXPECT_EQ(plan.worthIt, c.worth) << plan.fetchBytes << " fetched of " << index.bz2Size;
  }
}

}  // namespace

// The delta index: what publish writes the launcher reads back, and anything
// damaged is refused with a reason.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "formats/DeltaIndex.h"
#include "formats/ReservedNames.h"

namespace {

// Builds a small valid index, sends it through Write and Read, and checks that it comes back whole
// and that altered bytes are refused. Sample supplies the index for the round-trip and damage
// tests; Set patches single fields in its written form, so the offsets used below depend on the
// byte layout Write produces. Sample's chunks must follow on from each other, each start bit being
// the previous one plus its bit length, and their raw lengths must add up to rawSize.
DeltaIndex::Index Sample() {
  DeltaIndex::Index index;
  index.level = 9;
  index.average = 1 << 20;
  index.min = 1 << 18;
  index.max = 1 << 22;
  // The first chunk starts at bit 32, right behind the four-byte bzip2 stream header.
  uint64_t bit = 32;
  for (uint32_t i = 0; i < 3; ++i) {
    DeltaIndex::Chunk c;
    // Only the last chunk may be shorter than min, so the 1000 bytes go there. The raw size comes
    // to 1048576 + 1048577 + 1000 = 2098153.
    c.rawLength = i == 2 ? 1000 : (1u << 20) + i;
    c.startBit = bit;
    c.bitLength = 4'000'000 + i;
    c.blockCount = 2 + i;
    c.crc = 0xA5A50000u + i;
    c.rawCrc = 0x5A5A0000u + i;
    c.sha256.fill(static_cast<uint8_t>(i + 1));
    bit += c.bitLength;
    index.rawSize += c.rawLength;
    index.chunks.push_back(c);
  }
  // Leaves 80 bits for the bzip2 end marker (48) and combined CRC (32), then rounds up to whole
  // bytes: bit ends at 12000035, so the size is 12000122 / 8 = 1500015.
  index.bz2Size = (bit + 80 + 7) / 8;
  index.bz2Sha256.fill(0xEE);
  return index;
}

// Little-endian field at `at` of a written index, overwritten.
void Set(std::string& bytes, size_t at, uint64_t value, int width) {
  // The string must already hold at + width bytes, as the index is not checked. 1u << 21 in four
  // bytes becomes 00 00 20 00.
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
constexpr size_t kChunk0 = DeltaIndex::kHeaderSize;

TEST(DeltaIndex, RoundTrips) {
  const DeltaIndex::Index index = Sample();
  const std::string bytes = DeltaIndex::Write(index);
  EXPECT_EQ(bytes.size(), DeltaIndex::kHeaderSize + 3 * DeltaIndex::kChunkSize);
  const Result<DeltaIndex::Index> back = DeltaIndex::Read(bytes);
  ASSERT_TRUE(back) << back.message();
  // Equal bytes alone would not reveal a field that Write leaves out, so single fields are
  // compared with the sample as well.
  EXPECT_EQ(DeltaIndex::Write(*back), bytes);
  EXPECT_EQ(back->rawSize, index.rawSize);
  EXPECT_EQ(back->bz2Sha256, index.bz2Sha256);
  ASSERT_EQ(back->chunks.size(), 3u);
  EXPECT_EQ(back->chunks[1].crc, 0xA5A50001u);
  EXPECT_TRUE(back->rawCrcs);
  EXPECT_EQ(back->chunks[1].rawCrc, 0x5A5A0001u);
  EXPECT_EQ(back->chunks[2].sha256, index.chunks[2].sha256);
  EXPECT_EQ(back->RawOffsets(),
            (std::vector<uint64_t>{0, (1u << 20), (2u << 20) + 1, index.rawSize}));
}

// An index of the first version (no CRC-32C per chunk) still reads, and says so.
TEST(DeltaIndex, ReadsTheVersionWithoutChunkCrcs) {
  DeltaIndex::Index index = Sample();
  index.rawCrcs = false;
  const std::string bytes = DeltaIndex::Write(index);
  EXPECT_EQ(bytes[4], 1);
  EXPECT_EQ(bytes.size(), DeltaIndex::kHeaderSize + 3 * DeltaIndex::kChunkSizeV1);
  const Result<DeltaIndex::Index> back = DeltaIndex::Read(bytes);
  ASSERT_TRUE(back) << back.message();
  EXPECT_FALSE(back->rawCrcs);
  // The sample had a value here, but version 1 does not store it, so it reads back as zero.
  EXPECT_EQ(back->chunks[1].rawCrc, 0u);
  EXPECT_EQ(back->chunks[2].sha256, index.chunks[2].sha256);
  EXPECT_EQ(DeltaIndex::Write(*back), bytes);
  // The records' length follows the version: a version 1 index read as the
  // current one (or the other way) does not add up.
  std::string relabelled = bytes;
  relabelled[4] = 2;
  EXPECT_FALSE(DeltaIndex::Read(relabelled));
  relabelled = DeltaIndex::Write(Sample());
  relabelled[4] = 1;
  EXPECT_FALSE(DeltaIndex::Read(relabelled));
}

TEST(DeltaIndex, RefusesDamage) {
  const std::string good = DeltaIndex::Write(Sample());
  // Offsets follow the written layout: in the header, min is at 12, the raw size at 20, the .bz2
  // size at 28 and the chunk count in the last four bytes; in a record, the length is at 0, the
  // start bit at 4, the bit length at 12 and the block count at 20.
  const struct {
    const char* name;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"empty", [](std::string& b) { b.clear(); }},
      {"magic", [](std::string& b) { b[0] = 'X'; }},
      {"version", [](std::string& b) { b[4] = 3; }},
      {"level", [](std::string& b) { b[5] = 0; }},
      {"flags", [](std::string& b) { b[6] = 1; }},
      {"min above average", [](std::string& b) { Set(b, 12, 1u << 21, 4); }},
      {"one chunk short", [](std::string& b) { b.resize(b.size() - DeltaIndex::kChunkSize); }},
      {"one byte short", [](std::string& b) { b.pop_back(); }},
      {"trailing byte", [](std::string& b) { b.push_back(0); }},
      {"count too large", [](std::string& b) { Set(b, kChunk0 - 4, 0xFFFFFFFF, 4); }},
      {"raw size", [](std::string& b) { Set(b, 20, 5, 8); }},
      {"chunk longer than max", [](std::string& b) { Set(b, kChunk0, 5u << 20, 4); }},
      {"empty chunk", [](std::string& b) { Set(b, kChunk0 + 2 * DeltaIndex::kChunkSize, 0, 4); }},
      {"short chunk not last", [](std::string& b) { Set(b, kChunk0, 1000, 4); }},
      {"gap between chunks",
       [](std::string& b) { Set(b, kChunk0 + DeltaIndex::kChunkSize + 4, 99, 8); }},
      {"bits beyond the .bz2", [](std::string& b) { Set(b, kChunk0 + 12, uint64_t{1} << 60, 8); }},
      {"no blocks", [](std::string& b) { Set(b, kChunk0 + 20, 0, 4); }},
      {"more blocks than bits", [](std::string& b) { Set(b, kChunk0 + 20, 1'000'000, 4); }},
      {".bz2 too long", [](std::string& b) { Set(b, 28, 10'000'000, 8); }},
  };
  for (const auto& c : cases) {
    std::string bytes = good;
    c.damage(bytes);
    const Result<DeltaIndex::Index> read = DeltaIndex::Read(bytes);
    // Stops at the first damage that is accepted, so the message is only read from a refusal.
    ASSERT_FALSE(read) << c.name;
    EXPECT_FALSE(read.message().empty()) << c.name;
  }
  // No prefix of a good index reads as one.
  for (size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(DeltaIndex::Read(good.substr(0, n))) << n;
}

TEST(DeltaIndex, NameIsReserved) {
  const std::string name = DeltaIndex::NameFor("data\\big.pak");
  EXPECT_EQ(name, "data\\big.pak.quarnel-index.bz2");
  EXPECT_NE(ReservedNames::Reason(name), "");
  // A game file whose .bz2 would take the index's name is refused as well.
  EXPECT_NE(ReservedNames::Reason("data\\big.pak.quarnel-index"), "");
  // The suffix has to match to its end; a longer ending leaves the name free for a game file.
  EXPECT_EQ(ReservedNames::Reason("data\\big.pak.quarnel-indexes"), "");
}

}  // namespace

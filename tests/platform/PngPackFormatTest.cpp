#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/PngPackFormat.h"

using namespace PngPackFormat;

namespace {

std::vector<uint8_t> FakePng(uint8_t fill, size_t size) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png.resize(size, fill);
  return png;
}

void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 0; s < 32; s += 8) out.push_back(static_cast<uint8_t>(v >> s));
}

}  // namespace

TEST(PngPackFormat, Sha1MatchesTheStandardVector) {
  const std::string abc = "abc";
  const Digest d = Sha1({reinterpret_cast<const uint8_t*>(abc.data()), abc.size()});
  const Digest expected = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                           0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
  EXPECT_EQ(d, expected);
}

// The writer's bytes, built here by hand: images, little-endian records, then
// the content XOR its digest byte (i mod 20) and the digest itself.
TEST(PngPackFormat, WriterProducesTheDocumentedLayout) {
  const auto a = FakePng(0xAA, 30), b = FakePng(0xBB, 17), c = FakePng(0xCC, 9);
  std::vector<uint8_t> plain;
  plain.insert(plain.end(), a.begin(), a.end());
  plain.insert(plain.end(), b.begin(), b.end());
  plain.insert(plain.end(), c.begin(), c.end());
  for (auto [id, off] : {std::pair<int32_t, uint32_t>{-1, 0}, {50, 30}, {0x12345678, 47}}) {
    PutLe32(plain, static_cast<uint32_t>(id));
    PutLe32(plain, 0);
    PutLe32(plain, off);
  }
  const Digest digest = Sha1(plain);
  std::vector<uint8_t> expected = plain;
  for (size_t i = 0; i < expected.size(); ++i) expected[i] ^= digest[i % 20];
  expected.insert(expected.end(), digest.begin(), digest.end());

  EXPECT_EQ(Write({{-1, a}, {50, b}, {0x12345678, c}}), expected);
}

TEST(PngPackFormat, ParseWalksTheIndexBackwardsToTheOffsetZeroRecord) {
  const auto a = FakePng(1, 20), b = FakePng(2, 25), c = FakePng(3, 12);
  const ParsedPack pack = Parse(Write({{7, a}, {-1, b}, {7, c}}));
  ASSERT_EQ(pack.status, PackStatus::Ok);
  ASSERT_EQ(pack.index.size(), 3u);
  EXPECT_EQ(pack.index[0].Offset, 45u);
  EXPECT_EQ(pack.index[1].Offset, 20u);
  EXPECT_EQ(pack.index[2].Offset, 0u);
  EXPECT_EQ(pack.index[0].Id, 7);
  EXPECT_EQ(pack.index[1].Id, -1);
  EXPECT_EQ(pack.imageEnd, 57u);
  EXPECT_EQ(pack.content.size(), 57u + 36u);
  const auto bytes = ImageBytes(pack, pack.index[1]);
  EXPECT_EQ(bytes.size(), 37u);  // up to the index; the decoder stops at IEND
  EXPECT_TRUE(std::equal(b.begin(), b.end(), bytes.begin()));
}

TEST(PngPackFormat, RecordsBeforeTheOffsetZeroRecordAreNotRead) {
  // A stray record after the image, then the records with offsets 0 and 8: the
  // walk stops at offset 0, so the stray one counts as image data.
  std::vector<uint8_t> content = FakePng(9, 16);
  PutLe32(content, 99), PutLe32(content, 0), PutLe32(content, 4);  // stray
  PutLe32(content, 5), PutLe32(content, 0), PutLe32(content, 0);
  PutLe32(content, 6), PutLe32(content, 0), PutLe32(content, 8);
  const Digest digest = Sha1(content);
  Scramble(content, digest);
  content.insert(content.end(), digest.begin(), digest.end());
  const ParsedPack pack = Parse(content);
  ASSERT_EQ(pack.status, PackStatus::Ok);
  ASSERT_EQ(pack.index.size(), 2u);
  EXPECT_EQ(pack.index[0].Id, 6);
  EXPECT_EQ(pack.index[1].Id, 5);
  EXPECT_EQ(pack.imageEnd, 28u);
}

TEST(PngPackFormat, EveryChangedByteFailsTheDigest) {
  const std::vector<uint8_t> good = Write({{1, FakePng(4, 14)}, {2, FakePng(5, 10)}});
  ASSERT_EQ(Parse(good).status, PackStatus::Ok);
  for (size_t i = 0; i < good.size(); ++i) {
    std::vector<uint8_t> bad = good;
    bad[i] ^= 0x80;
    const ParsedPack pack = Parse(bad);
    ASSERT_EQ(pack.status, PackStatus::DigestMismatch) << "byte " << i;
    EXPECT_TRUE(pack.content.empty());
    EXPECT_TRUE(pack.index.empty());
  }
}

// Hostile packs: whatever the sizes and offsets, parsing stays inside the bytes
// (the address sanitizer build checks the "inside").
TEST(PngPackFormat, ShortAndMalformedPacksAreRefused) {
  for (size_t n = 0; n < kMinPackSize; ++n) {
    EXPECT_EQ(Parse(std::vector<uint8_t>(n, 0)).status, PackStatus::TooShort) << n;
  }
  // Intact digests over contents whose walk never meets offset 0.
  for (size_t records : {1u, 2u, 5u}) {
    for (size_t lead : {0u, 5u, 11u}) {
      std::vector<uint8_t> content(lead, 0x33);
      for (size_t r = 0; r < records; ++r)
        PutLe32(content, 1), PutLe32(content, 0), PutLe32(content, 0xFFFFFFF0u);
      const Digest digest = Sha1(content);
      Scramble(content, digest);
      content.insert(content.end(), digest.begin(), digest.end());
      EXPECT_EQ(Parse(content).status, PackStatus::BrokenIndex) << records << "/" << lead;
    }
  }
}

TEST(PngPackFormat, OffsetsOutsideTheImageDataGiveNoBytes) {
  ParsedPack pack = Parse(Write({{1, FakePng(1, 10)}}));
  ASSERT_EQ(pack.status, PackStatus::Ok);
  EXPECT_EQ(ImageBytes(pack, {1, 0, 0}).size(), 10u);
  EXPECT_TRUE(ImageBytes(pack, {1, 0, 10}).empty());  // the index itself
  EXPECT_TRUE(ImageBytes(pack, {1, 0, 0xFFFFFFFFu}).empty());
}

TEST(PngPackFormat, WriterRefusesPacksThatCouldNotBeReadBack) {
  EXPECT_THROW(Write({}), std::invalid_argument);
  // An empty image would carry offset 0 and end the reader's walk early.
  EXPECT_THROW(Write({{1, FakePng(0, 9)}, {2, {}}}), std::invalid_argument);
  EXPECT_TRUE(LooksLikePng(FakePng(0, 8)));
  EXPECT_FALSE(LooksLikePng(std::vector<uint8_t>{0x89, 'P', 'N'}));
}

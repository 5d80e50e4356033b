#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/Hex.h"
#include "platform/Digest.h"
#include "support/TempDir.h"

namespace {

std::string DigestHex(DigestKind kind, const std::vector<std::string>& pieces) {
  DigestContext ctx(kind);
  if (!ctx.Init()) return "init failed";
  for (const std::string& piece : pieces) {
    if (!ctx.Update(piece.data(), piece.size())) return "update failed";
  }
  std::vector<uint8_t> out(DigestContext::SizeOf(kind));
  if (!ctx.Final(out.data())) return "final failed";
  return Hex::Lower(out);
}

TEST(Digest, KnownValuesWholeOrInPieces) {
  struct Case {
    DigestKind kind;
    std::vector<std::string> pieces;
    const char* expected;
  };
  const std::string million(1000000, 'a');
  const Case cases[] = {
      {DigestKind::Md5, {}, "d41d8cd98f00b204e9800998ecf8427e"},
      {DigestKind::Md5, {"abc"}, "900150983cd24fb0d6963f7d28e17f72"},
      {DigestKind::Md5, {"a", "", "bc"}, "900150983cd24fb0d6963f7d28e17f72"},
      {DigestKind::Sha1, {}, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {DigestKind::Sha1, {"ab", "c"}, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {DigestKind::Sha256, {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {DigestKind::Sha256, {"abc"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {DigestKind::Sha256, {million}, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DigestHex(c.kind, c.pieces), c.expected);
  }
}

TEST(Digest, InitStartsAgainAfterAFinishedOrHalfDoneComputation) {
  DigestContext ctx(DigestKind::Md5);
  uint8_t out[16];
  ASSERT_TRUE(ctx.Init());
  ASSERT_TRUE(ctx.Update("zzz", 3));
  ASSERT_TRUE(ctx.Init());  // the bytes so far are dropped
  ASSERT_TRUE(ctx.Update("abc", 3));
  ASSERT_TRUE(ctx.Final(out));
  EXPECT_EQ(Hex::Lower(out), "900150983cd24fb0d6963f7d28e17f72");
  ASSERT_TRUE(ctx.Init());
  ASSERT_TRUE(ctx.Final(out));
  EXPECT_EQ(Hex::Lower(out), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Digest, FileSha256ReadsTheWholeFileAndFailsOnAMissingOne) {
  TestFiles::TempDir dir;
  // More than the 64 KiB read buffer.
  const auto file = dir.Write("data", std::string(1000000, 'a'));
  Sha256Digest digest{};
  ASSERT_TRUE(Digests::FileSha256(file, digest));
  EXPECT_EQ(Hex::Lower(digest), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  Sha256Digest inMemory{};
  ASSERT_TRUE(Digests::Sha256Of(std::string(1000000, 'a'), inMemory));
  EXPECT_EQ(inMemory, digest);
  EXPECT_FALSE(Digests::FileSha256(dir.path() / "missing", digest));
}

}  // namespace

// Digests on every system (OpenSSL on Linux, BCrypt on Windows): known
// answers, restarts, whole files, and digests written as hex.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/Hex.h"
#include "platform/Digest.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"

namespace {

using TestFiles::TempDir;

// Runs Init, two Updates and Final, and returns the digest as lowercase hex. It uses EXPECT
// because ASSERT works only in functions returning void, so after a failed step the remaining ones
// still run.
std::string DigestHex(DigestKind kind, const std::string& bytes) {
  DigestContext ctx(kind);
  std::vector<uint8_t> out(DigestContext::SizeOf(kind));
  EXPECT_TRUE(ctx.Init());
  // In two pieces: a digest must not depend on how its input arrives.
  EXPECT_TRUE(ctx.Update(bytes.data(), bytes.size() / 2));
  // The second piece takes the odd byte: "abc" is split into "a" and "bc". For an empty input both
  // pieces have size 0, so an Update with nothing must succeed too.
  EXPECT_TRUE(ctx.Update(bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2));
  EXPECT_TRUE(ctx.Final(out.data()));
  return Hex::Lower(out);
}

// Shared by the known answers and the file test, which holds hashing from memory and from a file
// to the same value.
const std::string kMillionA(1000000, 'a');
const char* const kMillionASha256 =
    "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

TEST(DigestTest, KnownAnswersOfEveryKind) {
  struct Case {
    DigestKind kind;
    std::string input;
    std::string hex;
  };
  const Case cases[] = {
      {DigestKind::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {DigestKind::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {DigestKind::Sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {DigestKind::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {DigestKind::Sha256, "abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {DigestKind::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {DigestKind::Sha256, kMillionA, kMillionASha256},
  };
  // Eight characters are enough to tell the inputs apart and keep a million letters out of a
  // failure message.
  for (const Case& c : cases) EXPECT_EQ(DigestHex(c.kind, c.input), c.hex) << c.input.substr(0, 8);
}

TEST(DigestTest, InitStartsAgainAfterAFinishedOrHalfDoneComputation) {
  DigestContext ctx(DigestKind::Md5);
  uint8_t out[16];
  ASSERT_TRUE(ctx.Init());
  ASSERT_TRUE(ctx.Update("zzz", 3));
  ASSERT_TRUE(ctx.Init());  // the bytes so far are dropped
  ASSERT_TRUE(ctx.Update("abc", 3));
  ASSERT_TRUE(ctx.Final(out));
  EXPECT_EQ(Hex::Lower(out), "900150983cd24fb0d6963f7d28e17f72");
  // Init directly after Final, with no Update, must give the digest of the empty input and nothing
  // left over from "abc".
  ASSERT_TRUE(ctx.Init());
  ASSERT_TRUE(ctx.Final(out));
  EXPECT_EQ(Hex::Lower(out), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(DigestTest, PeekGivesTheDigestSoFarAndTheComputationGoesOn) {
  DigestContext ctx(DigestKind::Md5);
  uint8_t out[16];
  ASSERT_TRUE(ctx.Init());
  ASSERT_TRUE(ctx.Peek(out));
  EXPECT_EQ(Hex::Lower(out), "d41d8cd98f00b204e9800998ecf8427e");
  ASSERT_TRUE(ctx.Update("ab", 2));
  ASSERT_TRUE(ctx.Update("c", 1));
  ASSERT_TRUE(ctx.Peek(out));
  EXPECT_EQ(Hex::Lower(out), "900150983cd24fb0d6963f7d28e17f72");
  // These 23 letters complete the alphabet after "abc". The digest of all 26 comes out only if the
  // Peek calls left the running state alone.
  ASSERT_TRUE(ctx.Update("defghijklmnopqrstuvwxyz", 23));
  ASSERT_TRUE(ctx.Final(out));
  EXPECT_EQ(Hex::Lower(out), "c3fcd3d76192e4007dfb496cca67e13b");
  EXPECT_FALSE(DigestContext(DigestKind::Sha256).Peek(out));  // nothing started
}

TEST(DigestTest, FileSha256ReadsTheWholeFileAndFailsOnAMissingOne) {
  TempDir tmp("digest");
  // More than one read buffer (64 KiB).
  const auto file = tmp.Write("data", kMillionA);
  // Both start as zeros, so two digests left unfilled would compare equal; the check against the
  // known answer rules that out.
  Sha256Digest fromFile{}, fromMemory{};
  ASSERT_TRUE(Digests::FileSha256(file, fromFile));
  ASSERT_TRUE(Digests::Sha256Of(kMillionA, fromMemory));
  EXPECT_EQ(fromFile, fromMemory);
  EXPECT_EQ(Hex::Lower(fromFile), kMillionASha256);
  EXPECT_FALSE(Digests::FileSha256(tmp.path() / "missing", fromFile));
}

TEST(DigestTest, HexTextReadsExactlyTheDigitsOfItsSize) {
  // The size of the array sets the length of the text: two bytes take exactly four digits, in
  // either case. The nines show that both bytes are overwritten.
  std::array<uint8_t, 2> out{9, 9};
  EXPECT_TRUE(Digests::FromHex("aBcD", out));
  EXPECT_EQ(out, (std::array<uint8_t, 2>{0xab, 0xcd}));
  // One digit short, one too many, then the right length with a letter or a space that is no
  // digit, and nothing at all.
  for (const char* bad : {"abc", "abcde", "abcg", "ab d", ""}) {
    std::array<uint8_t, 2> kept{1, 2};
    EXPECT_FALSE(Digests::FromHex(bad, kept)) << bad;
    // A failure leaves the output as it was, even for "abcg", whose first two digits are good.
    EXPECT_EQ(kept, (std::array<uint8_t, 2>{1, 2})) << bad;
  }
}

}  // namespace

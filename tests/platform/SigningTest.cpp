// Digests and the ECDSA P-256 signatures of releases: known answers, key
// files as publish writes them, and signatures that must and must not verify.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "formats/Hex.h"
#include "platform/Digest.h"
#include "platform/Signing.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"

namespace {
namespace fs = std::filesystem;
using TestFiles::ReadFile;
using TestFiles::TempDir;
using TestFiles::WriteFile;

// Runs the context in the order it needs: Init, the Updates, then Final into a buffer that already
// has the size of the kind, such as 16 bytes for Md5 and 32 for Sha256.
std::string DigestHex(DigestKind kind, const std::string& bytes) {
  DigestContext ctx(kind);
  std::vector<uint8_t> out(DigestContext::SizeOf(kind));
  EXPECT_TRUE(ctx.Init());
  // In two pieces: a digest must not depend on how its input arrives.
  EXPECT_TRUE(ctx.Update(bytes.data(), bytes.size() / 2));
  // For "abc" the cut falls at 3 / 2 = 1: "a" goes in first, then "bc". For "" both pieces are
  // empty and each Update must still succeed.
  EXPECT_TRUE(ctx.Update(bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2));
  EXPECT_TRUE(ctx.Final(out.data()));
  return Hex::Lower(out);
}

TEST(DigestTest, KnownAnswersOfEveryKind) {
  struct Case {
    DigestKind kind;
    std::string input;
    std::string hex;
  };
  const Case cases[] = {
      {DigestKind::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {DigestKind::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {DigestKind::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {DigestKind::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
  };
  for (const Case& c : cases) EXPECT_EQ(DigestHex(c.kind, c.input), c.hex) << c.input;

  TempDir tmp("digest");
  WriteFile(tmp.path() / "abc", "abc");
  Sha256Digest file{}, memory{};
  ASSERT_TRUE(Digests::FileSha256(tmp.path() / "abc", file));
  ASSERT_TRUE(Digests::Sha256Of("abc", memory));
  EXPECT_EQ(file, memory);
  // Row 2 is the Sha256 of "abc", the same bytes as in the file; keep this index in step when rows
  // are added or moved.
  EXPECT_EQ(Hex::Lower(file), cases[2].hex);
  EXPECT_FALSE(Digests::FileSha256(tmp.path() / "missing", file));
}

TEST(DigestTest, HexTextReadsExactlyTheDigitsOfItsSize) {
  std::array<uint8_t, 2> out{9, 9};
  EXPECT_TRUE(Digests::FromHex("aBcD", out));
  EXPECT_EQ(out, (std::array<uint8_t, 2>{0xab, 0xcd}));
  // Two bytes need exactly four digits. These are one too few, one too many, a letter past f, a
  // space and nothing.
  for (const char* bad : {"abc", "abcde", "abcg", "ab d", ""}) {
    std::array<uint8_t, 2> kept{1, 2};
    EXPECT_FALSE(Digests::FromHex(bad, kept)) << bad;
    // A refused text must leave the output alone, even "abcg", whose first two digits could be
    // read as a byte.
    EXPECT_EQ(kept, (std::array<uint8_t, 2>{1, 2})) << bad;
  }
}

// Each test gets a new fixture and so a new folder, which matters because key generation refuses
// existing files. tmp must stay declared before key, whose initializer uses its path.
struct SigningTest : ::testing::Test {
  TempDir tmp{"signing"};
  fs::path key = tmp.path() / "release.key";

  // ASSERT_TRUE cannot be used in a function that returns a value, so a failed load is recorded by
  // EXPECT_TRUE and an empty key is returned instead of dereferencing nothing.
  Signing::PrivateKey Load(const fs::path& file) {
    std::string error;
    auto loaded = Signing::PrivateKeyFromPem(ReadFile(file), error);
    EXPECT_TRUE(loaded) << error;
    return loaded ? std::move(*loaded) : Signing::PrivateKey();
  }
};

TEST_F(SigningTest, KeygenWritesAPrivateFileOnlyItsOwnerReadsAndAPublicOne) {
  // The returned text is the error; an empty one means success.
  ASSERT_EQ(Signing::GenerateKeyFiles(key), "");
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  // The mask drops the file type bits, which st_mode also holds. What is left must be exactly read
  // and write for the owner.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(ReadFile(key).find("BEGIN PRIVATE KEY"), std::string::npos);
  const std::string pubPem = ReadFile(Signing::PublicKeyFileFor(key));
  EXPECT_NE(pubPem.find("BEGIN PUBLIC KEY"), std::string::npos);
  EXPECT_EQ(pubPem.find("PRIVATE"), std::string::npos);

  std::string error;
  const auto pub = Signing::PublicKeyFromPem(pubPem, error);
  ASSERT_TRUE(pub) << error;
  // The public half worked out from the private file must be the one stored in the public file.
  EXPECT_EQ(Load(key).Public(), *pub);
  EXPECT_TRUE(Signing::IsValidPublicKey(*pub));
  EXPECT_EQ(Signing::Fingerprint(*pub).size(), 64u);
  EXPECT_EQ(Signing::ShortFingerprint(*pub), Signing::Fingerprint(*pub).substr(0, 16));

  // Never over an existing key (or its public half), which stays as it was.
  const std::string before = ReadFile(key);
  EXPECT_NE(Signing::GenerateKeyFiles(key), "");
  EXPECT_EQ(ReadFile(key), before);
  // Here only the public file is in the way. The call must refuse without leaving a private key
  // behind, so no half pair appears.
  const fs::path other = tmp.path() / "other.key";
  WriteFile(Signing::PublicKeyFileFor(other), "kept");
  EXPECT_NE(Signing::GenerateKeyFiles(other), "");
  EXPECT_FALSE(fs::exists(other));
  EXPECT_EQ(ReadFile(Signing::PublicKeyFileFor(other)), "kept");
}

TEST_F(SigningTest, SignatureVerifiesOnlyItsMessageWithItsKey) {
  ASSERT_EQ(Signing::GenerateKeyFiles(key), "");
  ASSERT_EQ(Signing::GenerateKeyFiles(tmp.path() / "other.key"), "");
  const Signing::PrivateKey signer = Load(key);
  const Signing::PrivateKey other = Load(tmp.path() / "other.key");
  const std::string message = "<files><release timestamp=\"41D\"/></files>\n";
  std::string error;
  const auto signature = Signing::Sign(signer, message, error);
  ASSERT_TRUE(signature) << error;
  // The unchanged inputs must pass first, or the refusals below would also hold for a Verify that
  // refuses everything.
  EXPECT_TRUE(Signing::Verify(signer.Public(), message, *signature));

  Signing::Signature flipped = *signature;
  // Byte 10 is in the first half of the signature, so this changes r and leaves s.
  flipped[10] ^= 1;
  Signing::Signature zero{};
  std::string changed = message;
  // Index 5 is the "s" of "<files>"; 0x73 becomes 0x72, so the text starts with "<filer>" and
  // keeps its length.
  changed[5] ^= 1;
  struct Case {
    const char* name;
    Signing::PublicKey key;
    std::string message;
    Signing::Signature signature;
  };
  const Case cases[] = {
      {"changed byte", signer.Public(), changed, *signature},
      {"one byte more", signer.Public(), message + " ", *signature},
      {"other key", other.Public(), message, *signature},
      {"changed signature", signer.Public(), message, flipped},
      {"zero signature", signer.Public(), message, zero},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Signing::Verify(c.key, c.message, c.signature)) << c.name;
  }
}

TEST_F(SigningTest, OnlyP256KeysInPemAreTaken) {
  std::string error;
  const std::pair<const char*, std::string> bad[] = {
      {"not PEM", "hello"},
      // An Ed25519 key in PEM: a real key, but not the kind releases are signed with.
      {"other curve",
       "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=\n"
       "-----END PUBLIC KEY-----\n"},
  };
  for (const auto& [name, pem] : bad) {
    EXPECT_FALSE(Signing::PublicKeyFromPem(pem, error)) << name;
    EXPECT_FALSE(error.empty()) << name;
    // Both texts must be refused as private keys too; the second is a public key and holds no
    // private part.
    EXPECT_FALSE(Signing::PrivateKeyFromPem(pem, error)) << name;
  }
  // The mark and the length are right, with X = 0 and Y = 1. That pair does not satisfy the P-256
  // equation, so only a check of the curve itself can refuse it.
  Signing::PublicKey offCurve{};
  offCurve[0] = 0x04;
  offCurve[64] = 1;
  EXPECT_FALSE(Signing::IsValidPublicKey(offCurve));
}

}  // namespace

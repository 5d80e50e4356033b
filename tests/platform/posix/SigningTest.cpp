// The ECDSA P-256 signatures of releases: key files as publish writes them,
// and signatures that must and must not verify (digests: DigestTest.cpp).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/Signing.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"

namespace {
namespace fs = std::filesystem;
using TestFiles::ReadFile;
using TestFiles::TempDir;
using TestFiles::WriteFile;

// Gives each test its own folder and a key path in it; no key exists there until the test calls
// GenerateKeyFiles.
struct SigningTest : ::testing::Test {
  TempDir tmp{"signing"};
  fs::path key = tmp.path() / "release.key";

  // Reads a private key file back. A failure is recorded and an empty key returned, because ASSERT
  // cannot be used in a function that returns a value.
  Signing::PrivateKey Load(const fs::path& file) {
    Result<Signing::PrivateKey> loaded = Signing::PrivateKeyFromPem(ReadFile(file));
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.message());
    return loaded ? std::move(loaded).value() : Signing::PrivateKey();
  }
};

TEST_F(SigningTest, KeygenWritesAPrivateFileOnlyItsOwnerReadsAndAPublicOne) {
  ASSERT_TRUE(Signing::GenerateKeyFiles(key).ok());
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(ReadFile(key).find("BEGIN PRIVATE KEY"), std::string::npos);
  const std::string pubPem = ReadFile(Signing::PublicKeyFileFor(key));
  EXPECT_NE(pubPem.find("BEGIN PUBLIC KEY"), std::string::npos);
  // Guards against the private half ending up in the file that is meant to be handed out.
  EXPECT_EQ(pubPem.find("PRIVATE"), std::string::npos);

  const Result<Signing::PublicKey> pub = Signing::PublicKeyFromPem(pubPem);
  ASSERT_TRUE(pub) << pub.message();
  // The public key derived from the private file must equal the one read from the public file,
  // which shows that the two files belong together.
  EXPECT_EQ(Load(key).Public(), *pub);
  EXPECT_TRUE(Signing::IsValidPublicKey(*pub));
  EXPECT_EQ(Signing::Fingerprint(*pub).size(), 64u);
  EXPECT_EQ(Signing::ShortFingerprint(*pub), Signing::Fingerprint(*pub).substr(0, 16));

  // Never over an existing key (or its public half), which stays as it was.
  const std::string before = ReadFile(key);
  const Result<void> again = Signing::GenerateKeyFiles(key);
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.message().find("exists"), std::string::npos) << again.message();
  EXPECT_EQ(ReadFile(key), before);
  // Now only the public half is in the way. The call must still refuse, and must not leave a
  // private key behind without its partner.
  const fs::path other = tmp.path() / "other.key";
  WriteFile(Signing::PublicKeyFileFor(other), "kept");
  EXPECT_FALSE(Signing::GenerateKeyFiles(other).ok());
  EXPECT_FALSE(fs::exists(other));
  EXPECT_EQ(ReadFile(Signing::PublicKeyFileFor(other)), "kept");
}

TEST_F(SigningTest, SignatureVerifiesOnlyItsMessageWithItsKey) {
  ASSERT_TRUE(Signing::GenerateKeyFiles(key).ok());
  ASSERT_TRUE(Signing::GenerateKeyFiles(tmp.path() / "other.key").ok());
  const Signing::PrivateKey signer = Load(key);
  const Signing::PrivateKey other = Load(tmp.path() / "other.key");
  const std::string message = "<files><release timestamp=\"41D\"/></files>\n";
  const Result<Signing::Signature> signature = Signing::Sign(signer, message);
  ASSERT_TRUE(signature) << signature.message();
  EXPECT_TRUE(Signing::Verify(signer.Public(), message, *signature));

  // Flips the lowest bit of one byte in a copy; the good signature is still needed for the other
  // cases.
  Signing::Signature flipped = *signature;
  flipped[10] ^= 1;
  // ECDSA requires both numbers of a signature to be at least 1, so all zeros must never verify,
  // whatever the key or message.
  Signing::Signature zero{};
  std::string changed = message;
  // Index 5 is the "s" of "<files>", which becomes "r". The length stays the same, so only the
  // content can give the change away.
  changed[5] ^= 1;
  struct Case {
    const char* name;
    Signing::PublicKey key;
    std::string message;
    Signing::Signature signature;
  };
  // Each case departs from the valid key, message and signature in one place only, so a wrong
  // acceptance points at the part that was not checked.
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
  const std::pair<const char*, std::string> bad[] = {
      {"not PEM", "hello"},
      // An Ed25519 key in PEM: a real key, but not the kind releases are signed with.
      {"other curve",
       "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=\n"
       "-----END PUBLIC KEY-----\n"},
  };
  for (const auto& [name, pem] : bad) {
    const Result<Signing::PublicKey> pub = Signing::PublicKeyFromPem(pem);
    ASSERT_FALSE(pub) << name;
    EXPECT_FALSE(pub.message().empty()) << name;
    // The same texts go to the private key reader: neither holds a private key, so it must refuse
    // both.
    EXPECT_FALSE(Signing::PrivateKeyFromPem(pem)) << name;
  }
  // An uncompressed point is 0x04, then 32 bytes of x and 32 of y. Setting byte 64, the last of y,
  // gives the point (0, 1). The form is right, but the point does not satisfy the P-256 equation,
  // so a check of prefix and length alone would let it pass.
  Signing::PublicKey offCurve{};
  offCurve[0] = 0x04;
  offCurve[64] = 1;
  EXPECT_FALSE(Signing::IsValidPublicKey(offCurve));
}

}  // namespace

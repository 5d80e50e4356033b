// packsmith trust: the public keys a launcher accepts releases from, kept in
// a resource of their own and named by short fingerprints in show and list.
#include <gtest/gtest.h>

#include "packsmith/Packsmith.h"
#include "session/ReleaseSignature.h"
#include "tools/PacksmithTestSupport.h"

namespace {
namespace fs = std::filesystem;
using TestFiles::ReadFile;
using TestFiles::WriteFile;

// Each test gets a launcher with settings and two fresh key pairs, but no trusted keys yet.
struct PacksmithTrust : PacksmithTesting::PacksmithFixture {
  // The path of the private half; Pub() gives the path of the public file that belongs to it.
  fs::path oldKey = dir / "old.key";
  fs::path newKey = dir / "new.key";

  void SetUp() override {
    MakeLauncher(Minimal());
    // show fails on a launcher without settings, and the tests below use show to look at the keys.
    ASSERT_EQ(Run({"set", launcher.string(), "--base-url", "http://u.example/", "--game-path",
                   "game.exe", "--shortcut-name", "", "--skip-shortcut", "1", "--backup", "0"}),
              0)
        << err;
    ASSERT_TRUE(Signing::GenerateKeyFiles(oldKey).ok());
    ASSERT_TRUE(Signing::GenerateKeyFiles(newKey).ok());
  }
  std::string Pub(const fs::path& key) { return Signing::PublicKeyFileFor(key).string(); }
  // The keys are new in every run, so the expected fingerprint is worked out from the public file
  // and cannot be a fixed text.
  std::string Short(const fs::path& key) {
    return Signing::ShortFingerprint(Signing::PublicKeyFromPem(ReadFile(Pub(key))).value());
  }
  // Reads the keys back from the file on disk. A launcher without the resource gives an empty
  // list; a resource that does not parse is reported as a failure.
  std::vector<Signing::PublicKey> Trusted() {
    const ResourceArchive archive = ResourceArchive::Read(launcher);
    const ResourceEntry* e = archive.Find(ReleaseSignature::TrustedKeysResource());
    std::vector<Signing::PublicKey> keys;
    if (e != nullptr) {
      EXPECT_TRUE(ReleaseSignature::ParseTrustedKeys(e->data, keys));
    }
    return keys;
  }
};

TEST_F(PacksmithTrust, KeysAreAddedListedAndCleared) {
  ASSERT_EQ(Run({"trust", launcher.string(), Pub(oldKey)}), 0) << err;
  EXPECT_EQ(out, "trusted-key: " + Short(oldKey) + "\n");
  // Rotation: the new key joins the old one; a key given twice is kept once.
  ASSERT_EQ(Run({"trust", launcher.string(), Pub(newKey), Pub(oldKey)}), 0) << err;
  // Old, then new and old again: three keys given, two kept.
  EXPECT_EQ(Trusted().size(), 2u);

  ASSERT_EQ(Run({"show", launcher.string()}), 0) << err;
  // The keys follow the last settings line, in the order in which they were added; giving the old
  // key again did not move it behind the new one.
  EXPECT_NE(out.find("game-path: game.exe\ntrusted-key: " + Short(oldKey) +
                     "\ntrusted-key: " + Short(newKey) + "\n"),
            std::string::npos)
      << out;
  ASSERT_EQ(Run({"list", launcher.string()}), 0) << err;
  // The name is listed in capitals, while the refusal test below gives it to put in small letters
  // and must still be stopped.
  EXPECT_NE(out.find("name \"TRUSTEDKEYS\""), std::string::npos) << out;
  EXPECT_NE(out.find("trusted keys: " + Short(oldKey) + ", " + Short(newKey)), std::string::npos)
      << out;

  // --clear with a key replaces the list; alone it removes the resource.
  ASSERT_EQ(Run({"trust", "--clear", launcher.string(), Pub(newKey)}), 0) << err;
  ASSERT_EQ(Trusted().size(), 1u);
  EXPECT_EQ(Signing::ShortFingerprint(Trusted()[0]), Short(newKey));
  ASSERT_EQ(Run({"trust", "--clear", launcher.string()}), 0) << err;
  EXPECT_NE(out.find("takes unsigned releases"), std::string::npos) << out;
  // The resource itself must be gone, not merely hold an empty list.
  EXPECT_EQ(ResourceArchive::Read(launcher).Find(ReleaseSignature::TrustedKeysResource()), nullptr);
  ASSERT_EQ(Run({"show", launcher.string()}), 0);
  // With no keys left, show must not print even an empty trusted-key line.
  EXPECT_EQ(out.find("trusted"), std::string::npos) << out;
}

TEST_F(PacksmithTrust, RefusalsLeaveTheLauncherAsItWas) {
  // The launcher trusts one key beforehand, so a refused command that emptied or rewrote the list
  // would change the file and be noticed.
  ASSERT_EQ(Run({"trust", launcher.string(), Pub(oldKey)}), 0) << err;
  const std::string before = ReadFile(launcher);
  WriteFile(dir / "key.pem", "not a key");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  };
  // Without --clear at least one key is needed. For the files that cannot be used, the error must
  // name the file, or say that a public key is wanted. put must not write this resource even when
  // the file it is given holds a good key.
  const Case cases[] = {
      {"no key", {"trust", launcher.string()}, "PUBKEY"},
      {"not PEM", {"trust", launcher.string(), (dir / "key.pem").string()}, "key.pem"},
      // The private half is refused: it must never travel inside a launcher.
      {"private key", {"trust", launcher.string(), oldKey.string()}, "public key"},
      {"missing file", {"trust", launcher.string(), (dir / "none.pub").string()}, "none.pub"},
      {"with put",
       {"put", launcher.string(), Pub(oldKey), "--name", "trustedkeys"},
       "packsmith trust"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args), 1) << c.name;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
    // Compared byte for byte, so even rewriting the same keys in another form would fail.
    EXPECT_EQ(ReadFile(launcher), before) << c.name;
  }
}

}  // namespace

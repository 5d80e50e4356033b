// publish --sign: every entry carries the SHA-256 of its file, taken on the
// read that compresses it (or checks a reused one), and files.xml ends with
// one signature over every byte before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <pugixml.hpp>

#include "formats/Hex.h"
#include "platform/Digest.h"
#include "publish/Publisher.h"
#include "session/ReleaseSignature.h"
#include "support/TempDir.h"
#include "support/TestData.h"
#include "support/TestFiles.h"

namespace {
namespace fs = std::filesystem;
using TestFiles::ReadFile;
using TestFiles::WriteFile;

// Sets up a fresh key pair, three game files and a launcher for each test. The paths are built
// from `tmp`, so it has to stay the first member. The keys lie outside the game folder and are not
// published with it.
struct PublishSign : ::testing::Test {
  TestFiles::TempDir tmp{"publish-sign"};
  fs::path game = tmp.path() / "game";
  fs::path release = tmp.path() / "release";
  fs::path key = tmp.path() / "keys" / "release.key";
  fs::path launcher = tmp.path() / "launcher";

  void SetUp() override {
    fs::create_directories(key.parent_path());
    ASSERT_TRUE(Signing::GenerateKeyFiles(key).ok());
    WriteFile(game / "small.txt", "hello");
    WriteFile(game / "data" / "empty.bin", "");
    // Big enough to be shared by the workers block by block.
    WriteFile(game / "data" / "big.bin", TestFiles::RandomBytes(700000, 5));
    WriteFile(launcher, "launcher bytes");
  }

  // Without a key the release is unsigned. The limit of 200,000 makes big.bin, at 700,000 bytes, a
  // shared file, while the others are compressed whole.
  Publish::Report Run(std::optional<fs::path> signKey, double now) {
    Publish::Options o;
    o.gameDir = game;
    o.releaseDir = release;
    o.self = launcher;
    o.jobs = 2;
    o.level = 1;
    o.parallelFileBytes = 200000;
    o.signKey = std::move(signKey);
    o.clock = [now] { return now; };
    return Publish::Run(o);
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; the last line
  // therefore must not read a result that failed.
  Signing::PublicKey PublicKey() {
    const Result<Signing::PublicKey> pub =
        Signing::PublicKeyFromPem(ReadFile(Signing::PublicKeyFileFor(key)));
    EXPECT_TRUE(pub) << (pub ? "" : pub.message());
    return pub ? *pub : Signing::PublicKey{};
  }

  // Every entry's sha256 is its file's.
  void ExpectSha256OfEveryFile(const std::string& manifest) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(manifest.c_str()));
    int entries = 0;
    // Starts at the second child of the root, because the first is not a file entry.
    for (pugi::xml_node n = doc.document_element().first_child().next_sibling(); n;
         n = n.next_sibling(), ++entries) {
      std::string rel = n.attribute("path").value();
      std::replace(rel.begin(), rel.end(), '\\', '/');
      // The launcher's entry is named "self" and its file lies outside the game folder. Other
      // paths are relative to the game folder once their backslashes are turned.
      const fs::path source = std::string(n.name()) == "self" ? launcher : game / rel;
      Sha256Digest digest{};
      ASSERT_TRUE(Digests::FileSha256(source, digest)) << rel;
      EXPECT_EQ(n.attribute("sha256").value(), Hex::Lower(digest)) << rel;
    }
    // The launcher plus small.txt, empty.bin and big.bin. Without this count a manifest with no
    // entries would pass the loop.
    EXPECT_EQ(entries, 4);
  }
};

TEST_F(PublishSign, SignedReleaseCarriesSha256AndOneValidSignature) {
  // The second run reuses every file: its digests come from the check read.
  for (double now : {1000.0, 2000.0}) {
    const Publish::Report report = Run(key, now);
    ASSERT_TRUE(report.ok) << (report.errors.empty() ? "" : report.errors[0]);
    EXPECT_EQ(report.signedBy, Signing::ShortFingerprint(PublicKey()));
    const std::string manifest = ReadFile(release / "files.xml");
    const ReleaseSignature::Check check = ReleaseSignature::Verify(manifest, {PublicKey()});
    ASSERT_EQ(check.verdict, ReleaseSignature::Verdict::Valid) << manifest;
    // One comment, last; nothing but the line end after it.
    EXPECT_EQ(manifest.find("<!--"), check.signedLength);
    EXPECT_EQ(manifest.back(), '\n');
    // "-->" and the line end make the last 4 bytes. As find gives the first match, this is also
    // the only comment end.
    EXPECT_EQ(manifest.find("-->"), manifest.size() - 4);
    ExpectSha256OfEveryFile(manifest);
  }
  // Compressing nothing shows that a signed release is reused in full, although its entries need
  // digests again.
  EXPECT_EQ(Run(key, 3000.0).compressed.size(), 0u);
}

TEST_F(PublishSign, UnsignedReleaseIsAsBefore) {
  ASSERT_TRUE(Run(std::nullopt, 1000.0).ok);
  const std::string manifest = ReadFile(release / "files.xml");
  EXPECT_EQ(manifest.find("sha256"), std::string::npos);
  EXPECT_EQ(manifest.find("<!--"), std::string::npos);
}

TEST_F(PublishSign, AKeyThatCannotSignPublishesNothing) {
  WriteFile(tmp.path() / "garbage.key", "not a key");
  // The public half is a well-formed key file that still cannot sign, unlike the garbage one.
  const std::pair<const char*, fs::path> bad[] = {
      {"missing", tmp.path() / "missing.key"},
      {"not a key", tmp.path() / "garbage.key"},
      {"public half", Signing::PublicKeyFileFor(key)},
  };
  for (const auto& [name, file] : bad) {
    const Publish::Report report = Run(file, 1000.0);
    EXPECT_FALSE(report.ok) << name;
    ASSERT_FALSE(report.errors.empty()) << name;
    EXPECT_NE(report.errors[0].find("signing key"), std::string::npos) << report.errors[0];
    EXPECT_FALSE(fs::exists(release / "files.xml")) << name;
    // No .bz2 either: the key has to be loaded before the first file is written, not when the
    // manifest is signed at the end.
    EXPECT_FALSE(fs::exists(release / "small.txt.bz2")) << name;
  }
}

}  // namespace

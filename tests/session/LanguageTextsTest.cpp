// What the running launcher's resources give the session: the texts of a
// language block, with built-in ones for texts an operator's table lacks, and
// the release keys it trusts.
#include <gtest/gtest.h>

#include "platform/Resources.h"
#include "session/LanguageTexts.h"
#include "session/ReleaseSignature.h"
#include "session/SessionTestSupport.h"
#include "support/TestKeys.h"

namespace {
namespace fs = std::filesystem;
using namespace SessionTest;

// Points the running executable at a file carrying these resources.
struct OwnResourcesTest : ::testing::Test {
  TempDir dir;
  int made = 0;
  void TearDown() override { SetOwnExecutablePath({}); }
  void Carry(const ResourceArchive& archive) {
    const std::string exe = "\177ELF stand-in";
    const fs::path file = dir.path() / ("launcher" + std::to_string(made++));
    WriteFile(file, exe + archive.Serialize(exe.size()));
    SetOwnExecutablePath(file);
  }
  static void PutText(ResourceArchive& archive, uint32_t id, const Text& text) {
    archive.Put({ResourceKey::Id(ResType::String, id), EncodeUtf16Le(text)});
  }
};

TEST_F(OwnResourcesTest, LaterTextsFallBackToTheBuiltInOnesOfTheirLanguage) {
  ResourceArchive archive;
  for (uint32_t base : {0u, 100u}) {
    for (uint32_t i = 0; i <= 10; ++i)
      PutText(archive, base + i, u"t" + TextCodec::Ascii(std::to_string(base + i)));
  }
  PutText(archive, static_cast<uint32_t>(100 + LanguageTexts::kOlderRelease), u"own text");
  Carry(archive);

  const std::vector<Text> english = LanguageTexts::LoadBlock(0);
  ASSERT_EQ(english.size(), static_cast<size_t>(LanguageTexts::kLast + 1));
  EXPECT_EQ(english[3], u"t3");
  EXPECT_EQ(english[LanguageTexts::kNotSigned],
            u"The update list is not signed by this game's publisher");
  EXPECT_EQ(english[LanguageTexts::kOlderRelease], u"This update is older than the installed game");
  EXPECT_EQ(english[LanguageTexts::kNoTimestamp],
            u"The update list has no valid release timestamp");
  const std::vector<Text> second = LanguageTexts::LoadBlock(100);
  EXPECT_EQ(second[10], u"t110");
  EXPECT_EQ(second[LanguageTexts::kNotSigned],
            LanguageTexts::BuiltIn(100, LanguageTexts::kNotSigned));
  EXPECT_NE(second[LanguageTexts::kNotSigned], english[LanguageTexts::kNotSigned]);
  EXPECT_EQ(second[LanguageTexts::kOlderRelease], u"own text");  // the table's own wins
  // The first ten are the table's alone: an absent one stays empty.
  EXPECT_EQ(LanguageTexts::BuiltIn(0, 3), u"");
}

TEST_F(OwnResourcesTest, TrustedKeysAreReadAndDamageTrustsNothing) {
  const Signing::PrivateKey key = TestKeys::NewKey();
  struct Case {
    const char* name;
    std::optional<std::string> resource;  // none: no such resource
    size_t keys;
    bool active;
  };
  const Case cases[] = {
      {"none", std::nullopt, 0, false},
      {"one key", ReleaseSignature::TrustedKeysText({key.Public()}), 1, true},
      {"damaged", std::string("ecdsa-p256 0400\n"), 0, true},
      {"empty", std::string(), 0, true},
  };
  for (const Case& c : cases) {
    ResourceArchive archive;
    if (c.resource) archive.Put({ReleaseSignature::TrustedKeysResource(), *c.resource});
    Carry(archive);
    const TrustedKeys trusted = ReleaseSignature::OwnTrustedKeys();
    EXPECT_EQ(trusted.keys.size(), c.keys) << c.name;
    EXPECT_EQ(trusted.Active(), c.active) << c.name;
  }
}

}  // namespace

// The mirror list as the launcher reads it from its own resources: a list
// that is damaged in any way never reaches the session, which then works with
// the base address alone, and the reason names the line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/MessageBox.h"
#include "platform/Resources.h"
#include "session/Mirrors.h"
#include "session/SessionSettings.h"
#include "session/Settings.h"
#include "support/TempDir.h"

namespace {

using TestFiles::TempDir;

constexpr char16_t kBase[] = u"https://updates.example.org/game/";

struct OwnMirrorsTest : ::testing::Test {
  TempDir dir;
  RecordingPresenter boxes;
  ScopedPresenter scope{&boxes};

  // A stand-in launcher whose resources hold this MIRRORS text (none: no resource).
  void Launcher(const std::optional<std::string>& mirrors) {
    ResourceArchive a;
    if (mirrors) a.Put({Mirrors::Resource(), *mirrors});
    const std::string exe =
        "\x7f"
        "ELF launcher";
    SetOwnExecutablePath(dir.Write("launcher", exe + a.Serialize(exe.size())));
  }
  void TearDown() override { SetOwnExecutablePath({}); }

  DownloadSettings SessionSettings() {
    Settings settings;
    settings.baseUrl = kBase;
    settings.gamePath = u"game.exe";
    const Result<DownloadSettings> made = MakeDownloadSettings(settings, false, false, 0, {});
    EXPECT_TRUE(made);
    return made ? *made : DownloadSettings{};
  }
};

TEST_F(OwnMirrorsTest, AWholeListIsReadInOrder) {
  Launcher("https://m1.example.net/game/\r\n\nhttp://127.0.0.1:8080/r/\n");
  const DownloadSettings s = SessionSettings();
  EXPECT_EQ(s.baseUrl, kBase);
  EXPECT_EQ(s.mirrors,
            (std::vector<std::string>{"https://m1.example.net/game/", "http://127.0.0.1:8080/r/"}));
}

TEST_F(OwnMirrorsTest, ADamagedListLeavesTheBaseAddressAlone) {
  const std::string good = "https://m1.example.net/game/\n";
  const std::string overlong =
      "https://m2.example.net/" + std::string(Mirrors::kMaxLength, 'a') + "/";
  const struct {
    const char* name;
    std::string text;
    std::string reason;  // what the parse error begins with
  } cases[] = {
      {"not an address", good + "mirror two\n",
       "a mirror's address must end with \"/\": mirror two"},
      {"no trailing slash", good + "https://m2.example.net/game\n",
       "a mirror's address must end with \"/\": https://m2.example.net/game"},
      {"another scheme", "file:///etc/\n" + good,
       "a mirror's address must begin with http:// or https://: file:///etc/"},
      {"control character", good + std::string("https://m2.exa\0mple.net/\n", 25),
       "a mirror's address holds a control character"},
      {"overlong line", good + overlong + "\n",
       "a mirror's address is longer than 2048 bytes: https://m2.example.net/aaa"},
      {"bytes that are no text", good + "\xff\xfe\x80/\n",
       "a mirror's address must begin with http:// or https://"},
  };
  for (const auto& c : cases) {
    Launcher(c.text);
    const DownloadSettings s = SessionSettings();
    EXPECT_EQ(s.baseUrl, kBase) << c.name;
    EXPECT_TRUE(s.mirrors.empty()) << c.name;
    EXPECT_TRUE(boxes.Boxes().empty()) << c.name;
    // The reason packsmith shows names the line, cut short when it is long.
    const Result<std::vector<std::string>> parsed = Mirrors::Parse(c.text);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.message().rfind(c.reason, 0), 0u) << c.name << ": " << parsed.message();
    EXPECT_LT(parsed.message().size(), 200u) << c.name;
  }
}

TEST_F(OwnMirrorsTest, NoListOrAnEmptyOneMeansTheBaseAddressAlone) {
  for (const std::optional<std::string>& text :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("\r\n\n")}) {
    Launcher(text);
    const DownloadSettings s = SessionSettings();
    EXPECT_EQ(s.baseUrl, kBase);
    EXPECT_TRUE(s.mirrors.empty());
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "publish/Release.h"
#include "publish/Rules.h"
#include "publish/Scan.h"

using namespace Publish;

TEST(PublishRules, GlobTable) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] =
      {
          {"*.txt", "a.txt", true},
          {"*.txt", "dir/a.txt", false},  // '*' stays inside one folder
          {"**/*.txt", "a.txt", true},    // "**/" also matches no folder
          {"**/*.txt", "x/y/a.txt", true},
          {"data/**", "data/a/b", true},
          {"data/*", "data/a/b", false},
          {"?.dat", "a.dat", true},
          {"?.dat", "ü.dat", true},  // '?' takes one character, not one byte
          {"?.dat", "ab.dat", false},
          {"a?b", "a/b", false},
          {"x;y *", "x;y z", true},
      };
  for (const Case& c : cases)
    EXPECT_EQ(GlobMatch(c.pattern, c.path), c.match) << c.pattern << " vs " << c.path;
}

// Patterns with many stars against paths that almost match: every way of
// splitting the path is decided once, so these finish (they used to retry the
// same splits without end and hang publish). The first case is the input the
// fuzz target found.
TEST(PublishRules, ManyStarsFinish) {
  const std::string foundPattern("a****b*c*****c****b*c*\000\000\000\000\000\000\000\000b*c", 33);
  const std::string foundPath(
      "a**b*c\241b\225\000b*c\na**b*"
      "c\241\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377"
      "\377\377\377\377\377\377\377\377\377\377\377\377\377b\225\001\000\000\000\000\000\000\021"
      "\031\000\000d"
      "\n\000\000\na**b*cQ",
      74);
  const std::string as(60, 'a');
  std::string stars = "a", doubleStars = "a";
  for (int i = 0; i < 30; ++i) {
    stars += "*a";
    doubleStars += "**a";
  }
  struct Case {
    std::string pattern;
    std::string path;
    bool match;
  } cases[] = {
      {foundPattern, foundPath, false},
      {stars + "b", as, false},
      {stars, as, true},
      {doubleStars + "b", as, false},
      {doubleStars, as + "/" + as, true},
      {"**/" + stars + "/*b", as + "/" + as + "/" + as, false},
  };
  for (const Case& c : cases) EXPECT_EQ(GlobMatch(c.pattern, c.path), c.match) << c.pattern;
}

TEST(PublishRules, ParsesKindsCommentsAndFolderRules) {
  const Result<Rules> r = ParseRules(
      "# comment\n"
      "\n"
      "critical bin\\*.exe\r\n"
      "once   config/user settings.ini  \n"
      "exclude logs\n"
      "critical *.dll\n");
  ASSERT_TRUE(r.ok()) << r.message();
  const Rules& rules = *r;
  ASSERT_EQ(rules.list.size(), 4u);
  EXPECT_TRUE(
      rules.Matches(RuleKind::Critical, "bin/game.exe"));  // backslashes in patterns are separators
  EXPECT_FALSE(rules.Matches(RuleKind::Critical, "game.exe"));
  EXPECT_TRUE(rules.Matches(RuleKind::Once, "config/user settings.ini"));
  EXPECT_TRUE(
      rules.Matches(RuleKind::Exclude, "logs/today/a.log"));  // a folder rule covers its files
  EXPECT_TRUE(rules.Matches(RuleKind::Exclude, "sub/logs"));  // no '/': any depth
  EXPECT_FALSE(rules.Matches(RuleKind::Exclude, "catalogs/a"));
  EXPECT_TRUE(rules.Matches(RuleKind::Critical, "deep/dir/x.dll"));
}

TEST(PublishRules, ErrorsNameTheLine) {
  const Result<Rules> unknown = ParseRules("critical a\n\ncritcal b\n");
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.message().find("line 3"), std::string::npos) << unknown.message();
  EXPECT_NE(unknown.message().find("critcal"), std::string::npos);
  const Result<Rules> empty = ParseRules("once   \n");
  ASSERT_FALSE(empty.ok());
  EXPECT_NE(empty.message().find("line 1"), std::string::npos) << empty.message();
}

TEST(PublishNames, RefusesWhatTheLauncherCannotCarry) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"plain.txt", true},
      {"with space;semi.dat", true},
      {"\xC3\xBC\xE2\x82\xAC.txt", true},  // ü€
      {"\xC3(bad", false},                 // broken UTF-8
      {"\xC0\xAF", false},                 // overlong '/'
      {"\xED\xA0\x80", false},             // surrogate
      {"back\\slash", false},
      {"C:stream", false},
      {"line\nbreak", false},
      {"a.bz2;b", false},  // would split a batch list
      {"a.bz2", true},
      // Names the launcher keeps for its own files, in any case.
      {"big.pak.quarnel-part", false},
      {"big.pak.QUARNEL-RESUME", false},
      {".quarnel-launcher.lock", false},
      {".quarnel-launcher.sock", false},
      {"launcher.quarnel-previous", false},
      {"quarnel-part", true},
      {"x.quarnel-part.txt", true},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckName(c.name).empty(), c.ok) << c.name;
}

TEST(PublishTimestamp, StrictlyNewerEvenWhenTheClockWentBack) {
  auto bits = NextTimestamp(1000.5, std::nullopt);
  ASSERT_TRUE(bits);
  EXPECT_EQ(BitsDouble(*bits), 1000.5);
  // The clock is behind the previous release: the result still passes it.
  auto later = NextTimestamp(500.0, 2000.0);
  ASSERT_TRUE(later);
  EXPECT_GT(BitsDouble(*later), 2000.0);
  auto same = NextTimestamp(2000.0, 2000.0);
  ASSERT_TRUE(same);
  EXPECT_GT(BitsDouble(*same), 2000.0);
  // Nothing is greater than infinity.
  EXPECT_FALSE(NextTimestamp(1.0, std::numeric_limits<double>::infinity()));
  // The text round-trips and reads as the launcher reads it.
  EXPECT_EQ(TimestampHex(DoubleBits(1.0)), "3FF0000000000000");
  EXPECT_EQ(ParseTimestampHex("3ff0000000000000"), DoubleBits(1.0));
  EXPECT_FALSE(ParseTimestampHex("0x10"));
  EXPECT_FALSE(ParseTimestampHex("11112222333344445"));
}

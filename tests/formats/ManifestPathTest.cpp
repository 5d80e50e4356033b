// The one rule for manifest paths, and its conversions.
#include <gtest/gtest.h>

#include <string>

#include "formats/ManifestPath.h"

namespace {

using namespace std::string_literals;

// Every path the launcher, publish, packsmith or the server might meet goes
// through this rule; when several reasons apply, the first in the rule's
// order is named.
TEST(ManifestPathRule, Reasons) {
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {"data\\file.bin", ""},
      {"a/b\\c", ""},
      {"..x\\.y\\x..", ""},
      {"with space;semi.dat", ""},
      {"d\xC3\xBC\\\xE2\x82\xAC.txt", ""},  // ü and €
      {"", "empty path"},
      {"a\0b"s, "NUL in path"},
      {"..\\a:b\0"s, "NUL in path"},
      {"\n\0"s, "NUL in path"},
      {"\xFF\0"s, "NUL in path"},
      {"bad\xFF.txt", "not valid UTF-8"},
      {"cut\xC3", "not valid UTF-8"},           // sequence cut short
      {"\xC0\xAF", "not valid UTF-8"},          // overlong '/'
      {"\xED\xA0\x80.txt", "not valid UTF-8"},  // surrogate
      {"\xF4\x90\x80\x80", "not valid UTF-8"},  // past U+10FFFF
      {"..\\\xFF:\n", "not valid UTF-8"},
      {"two\nlines.txt", "control character"},
      {"tab\there", "control character"},
      {"cr\r", "control character"},
      {"\x1F", "control character"},
      {"del\x7F", "control character"},
      {"\\..\\a\t:b", "control character"},
      {"C:\\win", "drive letter or stream name"},
      {"c:x", "drive letter or stream name"},
      {"file.txt:stream", "drive letter or stream name"},
      {"\\..\\a:b", "drive letter or stream name"},
      {"\\abs", "absolute path"},
      {"/etc/passwd", "absolute path"},
      {"\\\\server\\share", "absolute path"},
      {"a\\\\b", "empty segment"},
      {"a//b", "empty segment"},
      {"dir\\", "empty segment"},
      {"..\\evil", "\"..\" segment"},
      {"a\\b\\..", "\"..\" segment"},
      {"dir/../../x", "\"..\" segment"},
      {"a/./b", "\".\" segment"},
      {".", "\".\" segment"},
      {".\\a\\\\b", "\".\" segment"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ManifestPath::UnsafeReason(c.path), c.reason) << c.path;
    EXPECT_EQ(ManifestPath::FromManifest(c.path).IsSafe(), *c.reason == '\0') << c.path;
  }
}

TEST(ManifestPathRule, Conversions) {
  const ManifestPath nested = ManifestPath::FromManifest("data\\maps/m 1.pak");
  EXPECT_EQ(nested.Backslashed(), "data\\maps/m 1.pak");
  EXPECT_EQ(nested.Slashed(), "data/maps/m 1.pak");
  EXPECT_EQ(nested.Below("/games/x"), std::filesystem::path("/games/x/data/maps/m 1.pak"));
  EXPECT_EQ(nested.Below({}), std::filesystem::path("data/maps/m 1.pak"));

  const ManifestPath scanned = ManifestPath::FromSlashed("data/\xC3\xBC.txt");
  EXPECT_EQ(scanned.Backslashed(), "data\\\xC3\xBC.txt");
  EXPECT_EQ(scanned.Slashed(), "data/\xC3\xBC.txt");
  EXPECT_TRUE(scanned.IsSafe());
  // UTF-8 names stay the same letters in a local path (Windows' paths are wide).
  EXPECT_TRUE(scanned.Below({}).filename() == std::filesystem::path(u8"\u00fc.txt"));
  EXPECT_EQ(scanned.Below("games"), std::filesystem::path(u8"games/data/\u00fc.txt"));
}

}  // namespace

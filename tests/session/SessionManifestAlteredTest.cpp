// Paths whose text changes on the way in, as read through pugixml, which
// hands them on as the bytes say: a character reference to NUL cuts the text
// there, bytes that are not UTF-8 would become U+FFFD (two names, one file),
// control characters make names publish and the server refuse. Each such
// entry is reported and skipped, and the rest of the manifest is read.
#include <gtest/gtest.h>

#include <string>

#include "platform/Text.h"
#include "session/Manifest.h"
#include "session/ManifestReadFixture.h"

namespace {

TEST_F(SessionManifestRead, PathsThatChangeOnTheWayInAreReportedAndSkipped) {
  const struct {
    const char* path;  // as written in the manifest
    const char* reason;
  } cases[] = {
      {"cut&#0;.txt", "NUL in path"},
      {"cut&#x0;.txt", "NUL in path"},
      {"cut&#x00000;.txt", "NUL in path"},
      {"cut&#4294967296;.txt", "NUL in path"},  // read in 32 bits, it wraps to 0
      {"bad\xFF.txt", "not valid UTF-8"},
      {"sur&#xD800;.txt", "not valid UTF-8"},
      {"two&#10;lines.txt", "control character"},
      {"tab&#9;bed.txt", "control character"},
      {"bell&#x7;.txt", "control character"},
  };
  for (const auto& c : cases) {
    boxes.Clear();
    const std::string xml =
        std::string("<r><t timestamp=\"1\"/><f path=\"") + c.path + "\" hash=\"" + kHash +
        "\" size=\"1\"/><f path=\"ok&#33;&amp;&#x41;.txt\" hash=\"" + kHash + "\" size=\"1\"/></r>";
    const Manifest m = ManifestReader::Read(xml).value();
    ASSERT_EQ(m.entries.size(), 1u) << c.path;
    EXPECT_EQ(m.entries[0].path, u"ok!&A.txt") << c.path;
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u) << c.path;
    const std::string text = TextCodec::Utf8(shown[0].text);
    EXPECT_NE(text.find("Skipped 1 manifest entries"), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << c.path << ": " << text;
  }
}

TEST_F(SessionManifestRead, SelfEntryWithAChangedPathCarriesTheVerdict) {
  const struct {
    const char* path;
    const char* unsafe;
  } cases[] = {
      {"launcher&#0;.sh", "NUL in path"},
      {"laun\xC3"
       "cher",
       "not valid UTF-8"},
      {"laun&#10;cher", "control character"},
  };
  for (const auto& c : cases) ExpectSelfVerdict(c.path, c.unsafe);
}

}  // namespace

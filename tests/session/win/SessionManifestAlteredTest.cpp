// Paths whose text would change on the way in, as read on Windows: XmlLite
// refuses a reference to NUL itself, and the reader stops at bytes that are
// not UTF-8 and at a reference to a surrogate or a control character (which
// XmlLite would hand on changed). The manifest is read up to there, the rest
// is lost with the "Error in XML file!" box, and no entry is taken with a
// changed name.
#include <gtest/gtest.h>

#include <string>

#include "platform/Text.h"
#include "session/Manifest.h"
#include "session/ManifestReadFixture.h"

namespace {

TEST_F(SessionManifestRead, ChangedTextIsAParseErrorAfterWhatWasRead) {
  for (const char* path :
       {"cut&#0;.txt", "cut&#x0;.txt", "cut&#x00000;.txt", "cut&#4294967296;.txt", "bad\xFF.txt",
        "laun\xC3"
        "cher",
        "sur&#xD800;.txt", "two&#10;lines.txt", "tab&#9;bed.txt", "bell&#x7;.txt"}) {
    boxes.Clear();
    const std::string entry = std::string("\" hash=\"") + kHash + "\" size=\"1\"/>";
    const Manifest m = ManifestReader::Read("<r><t timestamp=\"1\"/><f path=\"before.txt" + entry +
                                            "<f path=\"" + path + entry + "<f path=\"after.txt" +
                                            entry + "<self path=\"launcher.exe" + entry + "</r>")
                           .value();
    EXPECT_EQ(m.newTimestamp, 1) << path;
    ASSERT_EQ(m.entries.size(), 1u) << path;
    EXPECT_EQ(m.entries[0].path, u"before.txt") << path;
    EXPECT_FALSE(m.self) << path;
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u) << path;
    EXPECT_EQ(shown[0].caption, u"Error in XML file!") << path;
    EXPECT_FALSE(shown[0].text.empty()) << path;
  }
  // A legitimate non-ASCII name and ordinary references pass unchanged.
  boxes.Clear();
  const Manifest m =
      ManifestReader::Read(
          std::string(
              "<r><t timestamp=\"1\"/><f path=\"l\xC3\xA4nd&#33;&amp;&#x41;.txt\" hash=\"") +
          kHash + "\" size=\"1\"/></r>")
          .value();
  ASSERT_EQ(m.entries.size(), 1u);
  EXPECT_EQ(m.entries[0].path, u"l\u00e4nd!&A.txt");
  EXPECT_TRUE(boxes.Boxes().empty());
}

}  // namespace

// A character reference to NUL in a manifest path, as read through XmlLite:
// XmlLite refuses the reference as a parse error, so the manifest is read up
// to it, the rest is lost, and the error box names XmlLite's complaint. The
// entry is never taken with a cut name.
#include <gtest/gtest.h>

#include <string>

#include "session/Manifest.h"
#include "session/ManifestReadFixture.h"

namespace {

TEST_F(SessionManifestRead, NulReferenceIsAParseErrorAfterWhatWasRead) {
  for (const char* path :
       {"cut&#0;.txt", "cut&#x0;.txt", "cut&#x00000;.txt", "cut&#4294967296;.txt"}) {
    boxes.Clear();
    const std::string entry = std::string("\" hash=\"") + kHash + "\" size=\"1\"/>";
    const Manifest m = ManifestReader::Read("<r><t timestamp=\"1\"/><f path=\"before.txt" + entry +
                                            "<f path=\"" + path + entry + "<f path=\"after.txt" +
                                            entry + "<self path=\"launcher.exe" + entry + "</r>");
    EXPECT_EQ(m.newTimestamp, 1) << path;
    ASSERT_EQ(m.entries.size(), 1u) << path;
    EXPECT_EQ(m.entries[0].path, u"before.txt") << path;
    EXPECT_FALSE(m.self) << path;
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u) << path;
    EXPECT_EQ(shown[0].caption, u"Error in XML file!") << path;
    EXPECT_FALSE(shown[0].text.empty()) << path;
  }
}

}  // namespace

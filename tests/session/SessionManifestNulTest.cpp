// A character reference to NUL in a manifest path, as read through pugixml:
// the reference arrives as a NUL in the text, so the entry is reported as
// unsafe and skipped, and the rest of the manifest is read.
#include <gtest/gtest.h>

#include <string>

#include "platform/Text.h"
#include "session/Manifest.h"
#include "session/ManifestReadFixture.h"

namespace {

TEST_F(SessionManifestRead, NulReferenceSkipsTheEntryAndReadsOn) {
  for (const char* path : {"cut&#0;.txt", "cut&#x0;.txt", "cut&#x00000;.txt",
                           "cut&#4294967296;.txt"}) {  // read in 32 bits, the last wraps to 0
    boxes.Clear();
    const std::string xml = std::string("<r><t timestamp=\"1\"/><f path=\"") + path + "\" hash=\"" +
                            kHash + "\" size=\"1\"/><f path=\"ok&#33;&amp;&#x41;.txt\" hash=\"" +
                            kHash + "\" size=\"1\"/></r>";
    const Manifest m = ManifestReader::Read(xml);
    ASSERT_EQ(m.entries.size(), 1u) << path;
    EXPECT_EQ(m.entries[0].path, u"ok!&A.txt") << path;
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u) << path;
    const std::string text = TextCodec::Utf8(shown[0].text);
    EXPECT_NE(text.find("Skipped 1 manifest entries"), std::string::npos) << text;
    EXPECT_NE(text.find("NUL in path"), std::string::npos) << path << ": " << text;
  }
  const Manifest m =
      ManifestReader::Read(std::string("<r><t timestamp=\"1\"/><self path=\"") +
                           "launcher&#0;.sh\" hash=\"" + kHash + "\" size=\"1\"/></r>");
  ASSERT_TRUE(m.self);
  EXPECT_EQ(m.self->unsafe, "NUL in path");
}

}  // namespace

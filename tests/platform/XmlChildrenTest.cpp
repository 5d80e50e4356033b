// The manifest's XML shape through the system's parser (pugixml on Linux,
// XmlLite on Windows): the same answers from both, except for the parser's
// own words on an error.
#include <gtest/gtest.h>

#include <string>

#include "platform/XmlChildren.h"

namespace {

TEST(XmlChildren, ReadsTheDocumentElementsChildrenAndTheirAttributes) {
  const Xml::Children read = Xml::ReadChildren(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <t timestamp=\"1A\"/>\n"
      "  <self path=\"a&amp;b&#x41;&#66;\" hash='x'/> text <critical path=\"d\xC3\xBC\" size=\"5\" "
      "once=\"\"/>"
      "<!-- a comment --><n><deep a=\"1\"/></n>\n</r>");
  EXPECT_EQ(read.error, "");
  ASSERT_EQ(read.elements.size(), 5u);
  const std::string names[] = {"t", "self", "", "critical", "n"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(read.elements[i].name, names[i]) << i;
  ASSERT_NE(read.elements[0].Find("timestamp"), nullptr);
  EXPECT_EQ(*read.elements[0].Find("timestamp"), "1A");
  EXPECT_EQ(*read.elements[1].Find("path"), "a&bAB");
  EXPECT_EQ(*read.elements[1].Find("hash"), "x");
  EXPECT_TRUE(read.elements[2].attributes.empty());
  EXPECT_EQ(*read.elements[3].Find("path"), "d\xC3\xBC");
  ASSERT_NE(read.elements[3].Find("once"), nullptr);  // present, though empty
  EXPECT_EQ(*read.elements[3].Find("once"), "");
  EXPECT_EQ(read.elements[3].Find("hash"), nullptr);
  EXPECT_TRUE(read.elements[4].attributes.empty());  // its own children are not the document's
}

TEST(XmlChildren, AParseErrorKeepsWhatCameBeforeIt) {
  struct Case {
    const char* name;
    std::string text;
    size_t before;  // children read before the error
  };
  const Case cases[] = {
      {"broken attribute", "<r><a x=\"1\"/><b y=\"2\"/><c z=></r>", 2},
      {"cut short", "<r><a x=\"1\"/><b y=\"2\"/><c z=\"3\"", 2},
      {"mismatched end tag", "<r><a x=\"1\"/></q>", 1},
      {"empty", "", 0},
      {"no XML at all", "Service Unavailable", 0},
  };
  for (const Case& c : cases) {
    const Xml::Children read = Xml::ReadChildren(c.text);
    EXPECT_NE(read.error, "") << c.name;
    ASSERT_GE(read.elements.size(), c.before) << c.name;
    if (c.before >= 1) {
      EXPECT_EQ(read.elements[0].name, "a") << c.name;
      EXPECT_EQ(*read.elements[0].Find("x"), "1") << c.name;
    }
    if (c.before >= 2) {
      EXPECT_EQ(*read.elements[1].Find("y"), "2") << c.name;
    }
  }
}

}  // namespace

#include <gtest/gtest.h>

#include "platform/MessageBox.h"
#include "session/Utf8.h"

namespace {

// The warning keeps its form; a quote too long for a box keeps its start and end.
void ExpectTooLongQuote(const Text& box, const Text& quoted) {
  const Text open = u"Too long: \"";
  EXPECT_LE(box.size(), kMaxBoxText);
  EXPECT_EQ(box.substr(0, open.size() + 100), open + quoted.substr(0, 100));
  EXPECT_EQ(box.substr(box.size() - 101), quoted.substr(quoted.size() - 100) + u"\"");
  if (open.size() + quoted.size() + 1 <= kMaxBoxText) {
    EXPECT_EQ(box, open + quoted + u"\"");
  }
}

struct Utf8Test : ::testing::Test {
  RecordingPresenter boxes;
  ScopedPresenter scope{&boxes};
};

TEST_F(Utf8Test, ConvertsBothWaysAndTerminates) {
  const Text t = u"data\\مرحبا\\\U0001F600.pak";
  const auto narrow = ToUtf8(t);
  EXPECT_EQ(narrow, TextCodec::Utf8(t));
  EXPECT_EQ(narrow.data()[narrow.size()], '\0');
  const std::string copy(narrow);
  const auto wide = FromUtf8(copy);
  EXPECT_EQ(wide, t);
  EXPECT_EQ(wide.data()[wide.size()], u'\0');
  EXPECT_EQ(FromUtf8("a\xFF"
                     "b"),
            u"a\uFFFDb");
  EXPECT_EQ(ToUtf8(u"a\xD800"), "a\xEF\xBF\xBD");
  EXPECT_TRUE(boxes.Boxes().empty());
}

// Lengths around the buffer limit: 4094 bytes pass quietly; longer results
// warn and are cut so the terminating zero still fits, never inside a character.
TEST_F(Utf8Test, ToUtf8CutsAtCharacterBoundaries) {
  struct Case {
    Text text;
    size_t expected;
    bool warns;
  };
  const Case cases[] = {
      {Text(4094, u'a'), 4094, false},
      {Text(4095, u'a'), 4095, true},
      {Text(5000, u'a'), 4095, true},
      {Text(4092, u'a') + u"é", 4094, false},
      {Text(4093, u'a') + u"é", 4095, true},             // warned, but fits whole
      {Text(4094, u'a') + u"é", 4094, true},             // 2-byte letter dropped whole
      {Text(4093, u'a') + u"\u20AC", 4093, true},        // 3-byte sign dropped whole
      {Text(4092, u'a') + u"\u20AC\u20AC", 4095, true},  // first sign ends exactly at 4095
      {Text(4093, u'a') + u"\U0001F600", 4093, true},    // 4-byte emoji dropped whole
      {Text(4091, u'a') + u"\U0001F600", 4095, true},
  };
  for (const auto& c : cases) {
    boxes.Clear();
    const std::string all = TextCodec::Utf8(c.text);
    const auto out = ToUtf8(c.text);
    EXPECT_EQ(out.size(), c.expected) << all.size();
    EXPECT_EQ(out, std::string_view(all).substr(0, out.size()));
    EXPECT_EQ(out.data()[out.size()], '\0');
    EXPECT_EQ(TextCodec::FromUtf8Lossy(out).find(u'\uFFFD'), Text::npos);
    ASSERT_EQ(boxes.Boxes().size(), c.warns ? 1u : 0u) << all.size();
    if (c.warns) {
      ExpectTooLongQuote(boxes.Boxes()[0].text, c.text);
      EXPECT_EQ(boxes.Boxes()[0].caption, u"Warning");
      EXPECT_EQ(boxes.Boxes()[0].icon, MsgIcon::Warning);
    }
  }
}

TEST_F(Utf8Test, FromUtf8KeepsSurrogatePairsWhole) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  struct Case {
    std::string text;
    size_t expected;
    bool warns;
  };
  const Case cases[] = {
      {std::string(8190, 'a'), 8190, false},         {std::string(8191, 'a'), 8191, true},
      {std::string(9000, 'a'), 8191, true},          {std::string(8189, 'a') + emoji, 8191, true},
      {std::string(8190, 'a') + emoji, 8190, true},  // the pair would end past 8191
      {std::string(8188, 'a') + emoji, 8190, false},
  };
  for (const auto& c : cases) {
    boxes.Clear();
    const auto out = FromUtf8(c.text);
    EXPECT_EQ(out.size(), c.expected) << c.text.size();
    EXPECT_EQ(out.data()[out.size()], u'\0');
    EXPECT_FALSE(!out.empty() && out.back() >= 0xD800 && out.back() <= 0xDBFF);
    ASSERT_EQ(boxes.Boxes().size(), c.warns ? 1u : 0u) << c.text.size();
    if (c.warns) {
      ExpectTooLongQuote(boxes.Boxes()[0].text, TextCodec::FromUtf8Lossy(c.text));
    }
  }
}

}  // namespace

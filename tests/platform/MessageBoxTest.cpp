/*
 * Checks how text is made fit for message boxes and for stderr: cut in the middle, control
 * characters replaced, a pending note added. The box test installs a recording presenter, so what
 * ShowMessage passes on can be read back in order. The stderr presenter is called directly and its
 * output captured.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/MessageBox.h"
#include "platform/Text.h"

namespace {

TEST(TextShorten, KeepsStartAndEndWithinTheLimit) {
  struct Case {
    std::u16string in;
    size_t limit;
    std::u16string out;
  };
  // The ellipsis counts towards the limit: 5 + 1 + 5 units make 11. In the last row 3 units fit on
  // each side; the third would split the first pair, so the head keeps 2 and the result has 6
  // units, not 7.
  const Case cases[] = {
      {u"short", 10, u"short"},
      {u"exactly10!", 10, u"exactly10!"},
      {u"data\\maps\\level.pak", 11, u"data\\\u2026l.pak"},
      {u"abcdef", 1, u"\u2026"},
      {u"abcdef", 0, u""},
      // A surrogate pair at either cut stays whole or goes whole.
      {u"ab\U0001F600cdefgh\U0001F600z", 7, u"ab\u2026\U0001F600z"},
  };
  for (const Case& c : cases) {
    const Text out = TextCodec::Shorten(c.in, c.limit);
    EXPECT_EQ(out, c.out) << TextCodec::Utf8(c.in) << " " << c.limit;
    EXPECT_LE(out.size(), c.limit);
  }
}

TEST(TextWithoutControls, ReplacesEveryControlCharacter) {
  EXPECT_EQ(TextCodec::WithoutControls(u"a\x1b[2J\r\t\x7f\u0085\u009b b\n", false),
            u"a\uFFFD[2J\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD b\uFFFD");
  EXPECT_EQ(TextCodec::WithoutControls(u"one\ntwo\x07", true), u"one\ntwo\uFFFD");
  EXPECT_EQ(TextCodec::WithoutControls(u"\u00e9\u0627 ok", false), u"\u00e9\u0627 ok");
}

TEST(MessageBoxes, TextsAreCutAndTheNoteGoesToTheNextBoxOnly) {
  RecordingPresenter boxes;
  // Declared after boxes, so it is destroyed before the presenter it points to.
  ScopedPresenter installed(&boxes);
  const Text longPath = u"start\\" + Text(100000, u'x') + u"\\end.dat";
  ShowMessage(longPath, longPath, MsgIcon::Error);
  NoteForNextMessage(u"HTTP 404");
  ShowMessage(u"first", u"Error", MsgIcon::Error);
  ShowMessage(u"second", u"Error", MsgIcon::Error);
  NoteForNextMessage(u"withdrawn");
  // An empty note takes back the pending one, so the third box shows its text alone.
  NoteForNextMessage(Text());
  ShowMessage(u"third", u"Error", MsgIcon::Error);
  const auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].text.size(), kMaxBoxText);
  EXPECT_EQ(shown[0].text.substr(0, 6), u"start\\");
  EXPECT_EQ(shown[0].text.substr(shown[0].text.size() - 8), u"\\end.dat");
  EXPECT_EQ(shown[0].caption.size(), kMaxBoxCaption);
  EXPECT_EQ(shown[1].text, u"first\nHTTP 404");
  EXPECT_EQ(shown[2].text, u"second");
  EXPECT_EQ(shown[3].text, u"third");
}

TEST(MessageBoxes, StderrLinesCarryNoControlsAndIndentFollowingLines) {
  testing::internal::CaptureStderr();
  // The carriage return is replaced, but the newline stays a line break with two spaces after it,
  // so a later line cannot pass for a new caption.
  StderrPresenter().Show(u"\x1b[2Jname\r\nAll files are up to date", u"Cap\x1b]0;x\x07tion",
                         MsgIcon::Error);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out,
            "Cap\xef\xbf\xbd]0;x\xef\xbf\xbdtion: \xef\xbf\xbd[2Jname\xef\xbf\xbd\n"
            "  All files are up to date\n");
}

}  // namespace

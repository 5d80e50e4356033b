/*
 * Checks how status texts are made from templates and how a record of changes reaches the labels,
 * bars and taskbar. A template takes a path at %s or numbers at %1, %2 and so on; StatusTextFor
 * first picks it by code from a language table. The publishing tests fill a StatusRecord, hand it
 * to ApplyStatus with fake controls and read back what those were told. ApplyStatus also clears
 * the record's marks, so publishing it again without new changes does nothing.
 */
#include <gtest/gtest.h>

#include "session/SessionTestSupport.h"
#include "session/Status.h"

namespace {
using namespace SessionTest;

// Only the first %s is filled, and the inserted text is not searched again: "a%sb" keeps its own
// mark. A template without %s gets the argument at its end.
TEST(SessionStatus, RenderStatusText) {
  struct Case {
    Text templ, arg, expected;
  };
  const Case cases[] = {
      {u"Downloading ", u"data\\a.pak", u"Downloading data\\a.pak"},
      {u"Lade %s herunter", u"data\\a.pak", u"Lade data\\a.pak herunter"},
      {u"%s and %s", u"x", u"x and %s"},
      {u"100% %s", u"a%sb", u"100% a%sb"},
      {u"", u"p", u"p"},
      {u"تنزيل %s", u"ملف", u"تنزيل ملف"},
  };
  for (const Case& c : cases) EXPECT_EQ(RenderStatusText(c.templ, c.arg), c.expected);
}

// Marks count from 1, so %0 stays as text. They may come in another order or twice, which lets a
// translation place the numbers where its grammar needs them.
TEST(SessionStatus, RenderNumbers) {
  const struct {
    Text templ;
    std::vector<int64_t> numbers;
    Text expected;
  } cases[] = {
      {u"Connection lost, retrying in %1 s (%2 of %3)",
       {4, 2, 3},
       u"Connection lost, retrying in 4 s (2 of 3)"},
      {u"(%2 من %3) %1 ث", {10, 3, 3}, u"(3 من 3) 10 ث"},
      {u"%1 h %2 min left", {1, 5}, u"1 h 5 min left"},
      {u"%1 and %1", {7}, u"7 and 7"},
      {u"%2 missing", {7}, u"%2 missing"},  // a mark without its number stays
      {u"100% done, %0 %", {1}, u"100% done, %0 %"},
      {u"ends in %", {1}, u"ends in %"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RenderNumbers(c.templ, c.numbers), c.expected) << TextCodec::Utf8(c.templ);
  }
}

// Texts added after the original table fall back to the built-in English where
// a table lacks them; the original ones never do.
TEST(SessionStatus, StatusTextForFallsBackOnlyForAddedTexts) {
  LanguageStrings english(EnglishStrings());
  // Twelve entries, of which 4 and 11 hold text. The empty rest lets the kDone row show that an
  // original text stays empty and does not fall back.
  std::vector<Text> arabic(12);
  arabic[4] = u"تحميل %s";
  arabic[11] = u"انقطع الاتصال، إعادة المحاولة خلال %1 ث (%2 من %3)";
  LanguageStrings second(arabic);
  const struct {
    const LanguageStrings* strings;
    int32_t code;
    Text path;
    std::vector<int64_t> numbers;
    Text expected;
  } cases[] = {
      {&english,
       StatusCode::kRetrying,
       u"",
       {4, 2, 3},
       u"Connection lost, retrying in 4 s (2 of 3)"},
      {&second,
       StatusCode::kRetrying,
       u"",
       {1, 1, 3},
       u"انقطع الاتصال، إعادة المحاولة خلال 1 ث (1 من 3)"},
      {&english, StatusCode::kDownloading, u"data\\a.pak", {}, u"Downloading data\\a.pak"},
      {&second, StatusCode::kDownloading, u"a", {}, u"تحميل a"},
      {&second, StatusCode::kDone, u"", {}, u""},  // an original text stays as the table has it
      {nullptr,
       StatusCode::kRetrying,
       u"",
       {9, 3, 3},
       u"Connection lost, retrying in 9 s (3 of 3)"},
      {&second, StringId::kMinutesLeft, u"", {2}, u"2 min left"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusTextFor(c.strings, c.code, c.path, c.numbers), c.expected) << c.code;
  }
}

// targets points at slot and not at the taskbar, so emptying slot in a test takes effect at the
// next ApplyStatus.
struct SessionStatusPublish : ::testing::Test {
  FakeLabel status, download, speed;
  FakeBar file, total;
  FakeTaskbar taskbar;
  TaskbarSlot slot{&taskbar};
  StatusTargets targets{&status, &download, &speed, &file, &total, &slot};
  StatusRecord record;
};

// The taskbar is told before the bar gets its new maximum: it sees 5 with the old 3, and the bar
// ends at 5 of 10.
TEST_F(SessionStatusPublish, TaskbarGetsPositionWithMaximumBeforeThisPublication) {
  total.SetMax(3);
  record.SetTotalPosition(5).SetTotalMax(10);
  ApplyStatus(record, targets);
  ASSERT_EQ(taskbar.values.size(), 1u);
  EXPECT_EQ(taskbar.values[0], std::make_pair(int64_t{5}, int64_t{3}));
  EXPECT_EQ(total.Max(), 10);
  EXPECT_EQ(total.Position(), 5);
}

// A later set replaces an earlier one, so the label is given "second" alone and not two captions
// in turn.
TEST_F(SessionStatusPublish, OnlyChangedMembersAreApplied) {
  record.SetStatusText(u"first").SetStatusText(u"second").SetSpeedText(u"1 KB/s");
  ApplyStatus(record, targets);
  EXPECT_EQ(status.captions, std::vector<Text>{u"second"});
  EXPECT_EQ(speed.Caption(), u"1 KB/s");
  EXPECT_TRUE(download.captions.empty());
  EXPECT_EQ(file.positionCalls, 0);

  ApplyStatus(record, targets);  // nothing flagged any more
  EXPECT_EQ(status.captions.size(), 1u);
  EXPECT_TRUE(taskbar.values.empty());
}

TEST_F(SessionStatusPublish, EmptyTaskbarSlotStillMovesBars) {
  slot = nullptr;
  record.SetTotalPosition(7).SetFilePosition(2).SetFileMax(9);
  ApplyStatus(record, targets);
  EXPECT_EQ(total.Position(), 7);
  EXPECT_EQ(file.Position(), 2);
  EXPECT_EQ(file.Max(), 9);
  EXPECT_TRUE(taskbar.values.empty());
}

}  // namespace

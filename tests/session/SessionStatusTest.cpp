#include <gtest/gtest.h>

#include "session/SessionTestSupport.h"
#include "session/Status.h"

namespace {
using namespace SessionTest;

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

struct SessionStatusPublish : ::testing::Test {
  FakeLabel status, download, speed;
  FakeBar file, total;
  FakeTaskbar taskbar;
  TaskbarSlot slot{&taskbar};
  StatusTargets targets{&status, &download, &speed, &file, &total, &slot};
  StatusRecord record;
};

TEST_F(SessionStatusPublish, TaskbarGetsPositionWithMaximumBeforeThisPublication) {
  total.SetMax(3);
  record.SetTotalPosition(5).SetTotalMax(10);
  ApplyStatus(record, targets);
  ASSERT_EQ(taskbar.values.size(), 1u);
  EXPECT_EQ(taskbar.values[0], std::make_pair(int64_t{5}, int64_t{3}));
  EXPECT_EQ(total.Max(), 10);
  EXPECT_EQ(total.Position(), 5);
}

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

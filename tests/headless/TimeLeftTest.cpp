#include <gtest/gtest.h>

#include "headless/TimeLeft.h"

namespace {

TEST(TimeLeftTest, TextInSecondsMinutesAndHours) {
  const struct {
    int64_t seconds;
    const char16_t* text;
  } cases[] = {
      {0, u"5 s left"},          {3, u"5 s left"},          {41, u"45 s left"},
      {55, u"55 s left"},        {56, u"1 min left"},       {60, u"1 min left"},
      {61, u"2 min left"},       {119, u"2 min left"},      {3540, u"59 min left"},
      {3599, u"1 h 0 min left"}, {3601, u"1 h 1 min left"}, {7500, u"2 h 5 min left"},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeLeftText(nullptr, c.seconds), c.text) << c.seconds;

  std::vector<Text> arabic(15);
  arabic[13] = u"متبقٍ %1 د";
  LanguageStrings strings(arabic);
  EXPECT_EQ(TimeLeftText(&strings, 120), u"متبقٍ 2 د");
  EXPECT_EQ(TimeLeftText(&strings, 10), u"10 s left");  // missing text: built-in English
}

TEST(TimeLeftTest, SteadyRateGivesTheRestOverTheRate) {
  TimeLeft left;
  // 1 MB a second of 100 MB, sampled ten times a second.
  for (int i = 0; i <= 20; ++i) left.Sample(i * 0.1, i * 100000, 100000000);
  EXPECT_EQ(left.Seconds(), std::nullopt);  // two seconds are too few to tell
  for (int i = 21; i <= 100; ++i) left.Sample(i * 0.1, i * 100000, 100000000);
  ASSERT_TRUE(left.Seconds());
  EXPECT_NEAR(static_cast<double>(*left.Seconds()), 90, 1);
}

TEST(TimeLeftTest, OneBurstOrPauseMovesTheEstimateOnlyALittle) {
  TimeLeft left;
  int64_t position = 0;
  double t = 0;
  for (; t < 20; t += 0.5) {
    left.Sample(t, position, 200000000);
    position += 500000;  // 1 MB a second
  }
  const int64_t before = *left.Seconds();
  // One second with nothing, then on as before.
  left.Sample(t + 1, position, 200000000);
  const int64_t afterPause = *left.Seconds();
  EXPECT_GT(afterPause, before);
  EXPECT_LT(afterPause, before * 3 / 2);
  // A burst of 5 MB in half a second.
  left.Sample(t + 1.5, position + 5000000, 200000000);
  EXPECT_GT(*left.Seconds(), before / 2);
}

TEST(TimeLeftTest, APositionThatGoesBackStartsOver) {
  TimeLeft left;
  for (int i = 0; i <= 50; ++i) left.Sample(i * 0.2, i * 200000, 100000000);
  ASSERT_TRUE(left.Seconds());
  left.Sample(10.2, 1000, 100000000);  // the file started again
  EXPECT_EQ(left.Seconds(), std::nullopt);
  left.Reset();
  EXPECT_EQ(left.Seconds(), std::nullopt);
}

}  // namespace

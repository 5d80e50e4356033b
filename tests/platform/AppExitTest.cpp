#include <gtest/gtest.h>

#include "platform/AppExit.h"

namespace {

TEST(AppExitTest, ARequestReachesTheLoopInstalledBeforeOrAfterIt) {
  AppExit::Reset();
  int quits = 0;
  AppExit::SetHandler([&] { ++quits; });
  EXPECT_FALSE(AppExit::Requested());
  AppExit::Request();
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(AppExit::Requested());

  // A request made before the loop exists is delivered when it installs its handler.
  AppExit::SetHandler(nullptr);
  AppExit::Reset();
  AppExit::Request();
  int late = 0;
  AppExit::SetHandler([&] { ++late; });
  EXPECT_EQ(late, 1);
  EXPECT_EQ(quits, 1);
  AppExit::SetHandler(nullptr);
  AppExit::Reset();
}

}  // namespace

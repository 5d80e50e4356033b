#include <gtest/gtest.h>

#include <atomic>

#include "session/ProgressReporter.h"
#include "session/SessionTestSupport.h"

namespace {
using namespace SessionTest;

// The main thread is held: nothing posted runs until the test says so.
struct HeldWindow {
  FakeLabel status, download, speed;
  FakeBar file, total;
  std::vector<std::function<void()>> posted;
  int64_t now = 0;
  ProgressReporter reporter{
      StatusTargets{&status, &download, &speed, &file, &total, nullptr},
      [this](std::function<void()> call) { posted.push_back(std::move(call)); },
      [this] { return now; }};
  void RunPosted() {
    std::vector<std::function<void()>> calls;
    calls.swap(posted);
    for (auto& call : calls) call();
  }
};

TEST(ProgressReporterTest, MetersAreMergedAndEveryStatusTextIsShown) {
  HeldWindow w;
  StatusRecord status;
  status.SetStatusText(u"Downloading a").SetFileMax(1000);
  w.reporter.Publish(status);
  // A thousand pieces within one interval: no more hand-overs than the one waiting.
  for (int i = 1; i <= 1000; ++i) {
    status.SetFilePosition(i);
    w.reporter.Publish(status);
  }
  status.SetStatusText(u"Downloading b").SetFilePosition(0);
  w.reporter.Publish(status);
  status.SetFilePosition(7);
  w.reporter.Publish(status);
  EXPECT_EQ(w.posted.size(), 1u);
  w.RunPosted();
  EXPECT_EQ(w.status.captions, (std::vector<Text>{u"Downloading a", u"Downloading b"}));
  EXPECT_EQ(w.file.Position(), 7);
  EXPECT_EQ(w.file.Max(), 1000);
  // Each record sets the bar once, however many pieces it merged.
  EXPECT_EQ(w.file.positionCalls, 2);

  // Meters alone are handed over once an interval has passed, not before.
  status.SetFilePosition(8);
  w.reporter.Publish(status);
  EXPECT_TRUE(w.posted.empty());
  w.now += ProgressReporter::kIntervalMs;
  status.SetFilePosition(9);
  w.reporter.Publish(status);
  ASSERT_EQ(w.posted.size(), 1u);
  w.RunPosted();
  EXPECT_EQ(w.file.Position(), 9);

  // A change of the window keeps its place between the records.
  status.SetFilePosition(10);
  w.reporter.Publish(status);
  w.reporter.Change([&] { w.download.SetVisible(true); });
  w.reporter.Flush();
  w.RunPosted();
  EXPECT_TRUE(w.download.Visible());
  EXPECT_EQ(w.file.Position(), 10);
}

TEST(ProgressReporterTest, WaitingForTheWindowEndsWhenTheSessionIsCancelled) {
  HeldWindow w;
  StatusRecord status;
  status.SetStatusText(u"Checking");
  w.reporter.Publish(status);
  std::atomic<int> asked{0};
  // Nothing ever runs the posted call: the wait ends only through stop().
  w.reporter.FlushAndWait([&] { return ++asked > 3; });
  EXPECT_GT(asked.load(), 3);
  EXPECT_TRUE(w.status.captions.empty());
  // Once applied, a wait returns without asking again.
  w.RunPosted();
  asked = 0;
  w.reporter.FlushAndWait([&] { return ++asked > 1000000; });
  EXPECT_LE(asked.load(), 1);
  EXPECT_EQ(w.status.Caption(), u"Checking");
}

}  // namespace

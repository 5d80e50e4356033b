// The decoder's file sink: the target changes only by the rename of a whole file.
#include <gtest/gtest.h>

#include "session/FileSink.h"
#include "session/SessionTestSupport.h"

namespace {
using namespace SessionTest;
namespace fs = std::filesystem;

// Writes over an existing file and ends the sink in each of four ways. Only Commit may change the
// target and only Keep may leave the part file; plain destruction has to act like Abort.
TEST(SessionFileSink, TargetIsReplacedOnlyOnCommit) {
  enum class End { kCommit, kAbort, kDestroyed, kKeep };
  for (End end : {End::kCommit, End::kAbort, End::kDestroyed, End::kKeep}) {
    TempDir dir;
    const fs::path target = dir.path() / "a.bin";
    WriteFile(target, "old");
    {
      // The inner scope runs the destructor before the checks, which is all the kDestroyed case
      // consists of.
      FileSink sink;
      ASSERT_TRUE(sink.Open(target, false));
      ASSERT_TRUE(sink.Write("new bytes", 9));
      EXPECT_EQ(ReadFile(target), "old");
      EXPECT_TRUE(fs::exists(FileSink::TemporaryFor(target)));
      if (end == End::kCommit) {
        ASSERT_TRUE(sink.Commit());
      }
      if (end == End::kAbort) sink.Abort();
      if (end == End::kKeep) sink.Keep();
    }
    EXPECT_EQ(ReadFile(target), end == End::kCommit ? "new bytes" : "old");
    // Only a kept part (for a later attempt) stays beside the target.
    EXPECT_EQ(fs::exists(FileSink::TemporaryFor(target)), end == End::kKeep);
  }
}

TEST(SessionFileSink, WritePastTheBoundWritesNothing) {
  TempDir dir;
  const fs::path target = dir.path() / "a.bin";
  FileSink sink;
  ASSERT_TRUE(sink.Open(target, false, 10));
  ASSERT_TRUE(sink.Write("12345678", 8));
  // 8 + 3 would pass the bound of 10, so the write is refused whole, not cut to the two bytes that
  // fit.
  EXPECT_FALSE(sink.Write("abc", 3));
  EXPECT_TRUE(sink.Overran());
  EXPECT_EQ(sink.Written(), 8u);
  EXPECT_EQ(ReadFile(FileSink::TemporaryFor(target)), "12345678");
  // The sink stays usable after a refusal, and 8 + 2 may reach the bound exactly.
  ASSERT_TRUE(sink.Write("90", 2));
  ASSERT_TRUE(sink.Commit());
  EXPECT_EQ(ReadFile(target), "1234567890");
}

}  // namespace

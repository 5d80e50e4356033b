#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/MessageBox.h"
#include "platform/Thread.h"
#include "session/Checker.h"
#include "session/SelfUpdate.h"
#include "session/SessionTestSupport.h"

namespace {
using namespace SessionTest;

TEST(SessionChecker, FileMd5OfFilesAndMissingFile) {
  TempDir dir;
  RecordingPresenter boxes;
  ScopedPresenter scope(&boxes);
  const std::string big = RandomBytes(65536 * 3 + 17, 5);
  WriteFile(dir.path() / "big", big);
  WriteFile(dir.path() / "empty", "");
  Digest d{};
  ASSERT_TRUE(FileMd5(dir.path() / "big", d));
  EXPECT_EQ(d, Md5Of(big));
  ASSERT_TRUE(FileMd5(dir.path() / "empty", d));
  EXPECT_EQ(SelfUpdate::DigestText(d), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_FALSE(FileMd5(dir.path() / "nope", d));
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].caption, TextCodec::Ascii(std::to_string(ENOENT)));
  EXPECT_EQ(boxes.Boxes()[0].icon, MsgIcon::None);
}

// The pool runs on a session-like thread while the test thread pumps the main loop.
struct SessionPool : ::testing::Test {
  PumpLoop loop;
  TempDir dir;
  FakeBar bar;
  void SetUp() override { SetMainLoop(&loop); }
  void TearDown() override { SetMainLoop(nullptr); }

  std::vector<std::string> Run(WorkList list, bool fullCheck, int workers) {
    WorkListOps::PartitionCritical(list);
    WorkListOps::AppendSentinel(list);
    std::atomic<bool> done{false};
    std::thread session([&] {
      Checker::RunPool(list, fullCheck, &bar, dir.path(), workers);
      done = true;
      loop.Wake();
    });
    loop.RunUntil([&] { return done.load(); });
    session.join();
    WorkListOps::CloseWorkList(list);
    std::vector<std::string> left;
    for (const File& f : list) {
      if (!f.path.empty()) left.push_back(TextCodec::Utf8(f.path));
    }
    return left;
  }
};

TEST_F(SessionPool, DecidesWhatToDownload) {
  WriteFile(dir.path() / "same", "same");
  WriteFile(dir.path() / "differs", "local");
  WriteFile(dir.path() / "crit_same", "c");
  WriteFile(dir.path() / "crit_differs", "local");
  WriteFile(dir.path() / "once_differs", "local");
  WriteFile(dir.path() / "sub" / "x", "x");
  std::filesystem::create_directories(dir.path() / "is_dir");
  // Links are followed; a FIFO is no file and must not hold a worker in open().
  std::filesystem::create_symlink(dir.path() / "crit_same", dir.path() / "crit_link");
  std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "crit_dangling");
  ASSERT_EQ(::mkfifo((dir.path() / "crit_fifo").c_str(), 0600), 0);
  const WorkList list = {Entry("same", "same"),
                         Entry("differs", "server"),
                         Entry("crit_same", "c", true),
                         Entry("crit_differs", "server", true),
                         Entry("once_differs", "server", false, true),
                         Entry("once_missing", "server", false, true),
                         Entry("missing", "m"),
                         Entry("sub\\x", "x"),
                         Entry("is_dir", "d"),
                         Entry("crit_link", "c", true),
                         Entry("crit_dangling", "c", true),
                         Entry("crit_fifo", "f", true)};
  for (int workers : {1, 2, 7}) {
    auto quick = Run(list, false, workers);
    std::sort(quick.begin(), quick.end());
    EXPECT_EQ(quick, (std::vector<std::string>{"crit_dangling", "crit_differs", "crit_fifo",
                                               "is_dir", "missing", "once_missing"}));
    auto full = Run(list, true, workers);
    std::sort(full.begin(), full.end());
    EXPECT_EQ(full, (std::vector<std::string>{"crit_dangling", "crit_differs", "crit_fifo",
                                              "differs", "is_dir", "missing", "once_missing"}));
  }
  EXPECT_GT(bar.positionCalls, 0);
  EXPECT_LE(bar.Position(), static_cast<int64_t>(list.size()));
}

TEST_F(SessionPool, EmptyListAndMoreWorkersThanEntries) {
  EXPECT_TRUE(Run({}, true, 4).empty());
  WriteFile(dir.path() / "a", "a");
  EXPECT_TRUE(Run({Entry("a", "a")}, true, 8).empty());
}

}  // namespace

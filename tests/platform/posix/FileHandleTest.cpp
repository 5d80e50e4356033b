// The file handle: owns what it opens, reads at offsets, replaces by rename.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/FileHandle.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using TestFiles::ReadFile;

size_t OpenDescriptors() {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(FileHandle, ReadsSequentiallyAndAtOffsets) {
  TestFiles::TempDir dir;
  const fs::path file = dir.Write("data", "0123456789");
  FileHandle in = FileHandle::OpenRead(file);
  ASSERT_TRUE(in);
  EXPECT_TRUE(in.IsRegular());
  const std::optional<FileHandle::Info> info = in.Describe();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size, 10u);
  char buffer[16] = {};
  ASSERT_TRUE(in.ReadAt(7, buffer, 3));
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_FALSE(in.ReadAt(7, buffer, 4));  // the file ends first
  ASSERT_EQ(in.Read(buffer, 4), 4);       // reading at an offset left the current one alone
  EXPECT_EQ(std::string(buffer, 4), "0123");
  ASSERT_EQ(in.Read(buffer, sizeof buffer), 6);
  EXPECT_EQ(in.Read(buffer, sizeof buffer), 0);  // the end
}

TEST(FileHandle, OpenFailuresSayWhy) {
  TestFiles::TempDir dir;
  errno = 0;
  EXPECT_FALSE(FileHandle::OpenRead(dir.path() / "missing"));
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_FALSE(FileHandle::Create(dir.path() / "no folder" / "x", 0644));
  EXPECT_EQ(errno, ENOENT);
  // A folder opens for reading but is no regular file.
  FileHandle folder = FileHandle::OpenRead(dir.path());
  ASSERT_TRUE(folder);
  EXPECT_FALSE(folder.IsRegular());
  // A FIFO opened non-blocking does not hold the caller.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  FileHandle fifo = FileHandle::OpenRead(dir.path() / "fifo", true);
  ASSERT_TRUE(fifo);
  EXPECT_FALSE(fifo.IsRegular());
}

TEST(FileHandle, OwnsItsDescriptorThroughMoves) {
  TestFiles::TempDir dir;
  const fs::path file = dir.Write("data", "x");
  const size_t before = OpenDescriptors();
  {
    FileHandle first = FileHandle::OpenRead(file);
    ASSERT_TRUE(first);
    EXPECT_EQ(OpenDescriptors(), before + 1);
    FileHandle second = std::move(first);
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): a moved-from handle is closed
    EXPECT_TRUE(second);
    FileHandle third = FileHandle::OpenRead(file);
    EXPECT_EQ(OpenDescriptors(), before + 2);
    third = std::move(second);  // closes what third held
    EXPECT_EQ(OpenDescriptors(), before + 1);
    char c = 0;
    EXPECT_EQ(third.Read(&c, 1), 1);
  }
  EXPECT_EQ(OpenDescriptors(), before);
  FileHandle closed = FileHandle::OpenRead(file);
  EXPECT_TRUE(closed.Close());
  EXPECT_FALSE(closed);
  EXPECT_TRUE(closed.Close());  // twice is harmless
}

TEST(FileHandle, ReplaceByRenameSwapsTheWholeFileOrNothing) {
  TestFiles::TempDir dir;
  const fs::path target = dir.Write("target", "old");
  fs::path written;
  FileHandle out = FileHandle::CreateBeside(target, written);
  ASSERT_TRUE(out);
  EXPECT_EQ(written.string().rfind(target.string() + ".tmp-", 0), 0u) << written;
  ASSERT_TRUE(out.WriteAll("new bytes", 9));
  ASSERT_TRUE(out.SetMode(0640));
  ASSERT_TRUE(out.Sync());
  ASSERT_TRUE(out.ReplaceByRename(written, target));
  EXPECT_FALSE(out);
  EXPECT_EQ(ReadFile(target), "new bytes");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_FALSE(fs::exists(written));

  // A target that cannot be replaced (a folder that holds a file) stays, and
  // the written file goes.
  fs::create_directories(dir.path() / "folder" / "inside");
  const fs::path other = dir.path() / "other";
  FileHandle again = FileHandle::Create(other, 0644);
  ASSERT_TRUE(again.WriteAll("x", 1));
  errno = 0;
  EXPECT_FALSE(again.ReplaceByRename(other, dir.path() / "folder"));
  EXPECT_NE(errno, 0);
  EXPECT_FALSE(fs::exists(other));
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder" / "inside"));
}

}  // namespace

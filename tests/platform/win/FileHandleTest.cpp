// The file handle on Windows: wide paths, reads at offsets that leave the
// current position alone, the read-only attribute, replacement by MoveFileExW.
#include <gtest/gtest.h>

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

// Counts direct children only; used to show that no temporary file stays beside the target.
size_t Entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(FileHandleWindows, ReadsSequentiallyAndAtOffsets) {
  TestFiles::TempDir dir;
  // Latin and Arabic letters in one name: a path squeezed through a code page for one language
  // would lose some of them.
  const fs::path file = dir.Write(u8"d\u00e4ta \u0645", "0123456789");
  FileHandle in = FileHandle::OpenRead(file);
  ASSERT_TRUE(in);
  EXPECT_TRUE(in.IsRegular());
  const std::optional<FileHandle::Info> info = in.Describe();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size, 10u);
  char buffer[16] = {};
  ASSERT_TRUE(in.ReadAt(7, buffer, 3));
  EXPECT_EQ(std::string(buffer, 3), "789");
  // 7 + 4 = 11 goes past the 10 bytes, and ReadAt reports that as failure rather than as a short
  // read.
  EXPECT_FALSE(in.ReadAt(7, buffer, 4));  // the file ends first
  ASSERT_EQ(in.Read(buffer, 4), 4);       // reading at an offset left the current one alone
  EXPECT_EQ(std::string(buffer, 4), "0123");
  // Read differs from ReadAt here: 16 bytes are asked for, 10 - 4 = 6 are left, and the short
  // count is a success.
  ASSERT_EQ(in.Read(buffer, sizeof buffer), 6);
  EXPECT_EQ(in.Read(buffer, sizeof buffer), 0);  // the end
}

TEST(FileHandleWindows, OpenFailuresSayWhyAndMovesKeepOneOwner) {
  TestFiles::TempDir dir;
  // Cleared before each failing call, so that a value left by an earlier one cannot satisfy the
  // check.
  errno = 0;
  EXPECT_FALSE(FileHandle::OpenRead(dir.path() / "missing"));
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_FALSE(FileHandle::Create(dir.path() / "no folder" / "x", 0644));
  EXPECT_EQ(errno, ENOENT);

  const fs::path file = dir.Write("data", "x");
  FileHandle first = FileHandle::OpenRead(file);
  ASSERT_TRUE(first);
  FileHandle second = std::move(first);
  EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): a moved-from handle is closed
  FileHandle third = FileHandle::OpenRead(file);
  // Assigns onto a handle that is already open; the read below shows that third now works with the
  // descriptor it took over.
  third = std::move(second);
  char c = 0;
  EXPECT_EQ(third.Read(&c, 1), 1);
  EXPECT_TRUE(third.Close());
  EXPECT_FALSE(third);
  EXPECT_TRUE(third.Close());  // twice is harmless
}

TEST(FileHandleWindows, ReplaceByRenameSwapsTheWholeFileOrNothing) {
  struct Case {
    const char8_t* name;
    mode_t mode;
    bool readOnly;
  };
  // 0444 lacks the owner's write bit, which Windows can only express as the read-only attribute;
  // 0640 has it, so that file stays writable.
  const Case cases[] = {{u8"target", 0640, false}, {u8"z\u00fcl \u0645.exe", 0444, true}};
  for (const Case& c : cases) {
    TestFiles::TempDir dir;
    const fs::path target = dir.path() / c.name;
    TestFiles::WriteFile(target, "old");
    fs::path written;
    FileHandle out = FileHandle::CreateBeside(target, written);
    ASSERT_TRUE(out);
    // The temporary file must share the target's folder, and so its volume, for the final step to
    // be a plain rename.
    EXPECT_EQ(written.parent_path(), target.parent_path());
    EXPECT_EQ(written.filename().wstring().rfind(target.filename().wstring() + L".tmp-", 0), 0u);
    ASSERT_TRUE(out.WriteAll("new bytes", 9));
    // The mode is set and the data synced before the rename, so the file is complete when it
    // appears under the target's name.
    ASSERT_TRUE(out.SetMode(c.mode));
    ASSERT_TRUE(out.Sync());
    ASSERT_TRUE(out.ReplaceByRename(written, target));
    // ReplaceByRename uses up the handle: it is closed afterwards and cannot be written through
    // again.
    EXPECT_FALSE(out);
    EXPECT_EQ(ReadFile(target), "new bytes");
    // The standard library reports the read-only attribute on Windows as missing write permission.
    EXPECT_EQ((fs::status(target).permissions() & fs::perms::owner_write) == fs::perms::none,
              c.readOnly);
    EXPECT_EQ(Entries(dir.path()), 1u);
    // Windows refuses to delete a read-only file, so the attribute is taken off before the
    // temporary folder is removed.
    fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
  }
  // A folder in the target's place: the written file goes, the folder stays.
  TestFiles::TempDir dir;
  fs::create_directories(dir.path() / "taken" / "inside");
  fs::path written;
  // CreateBeside fills in written, the name that ReplaceByRename needs as its source.
  FileHandle out = FileHandle::CreateBeside(dir.path() / "taken", written);
  ASSERT_TRUE(out);
  ASSERT_TRUE(out.WriteAll("x", 1));
  errno = 0;
  EXPECT_FALSE(out.ReplaceByRename(written, dir.path() / "taken"));
  EXPECT_NE(errno, 0);
  EXPECT_TRUE(fs::is_directory(dir.path() / "taken" / "inside"));
  // Only "taken" is left, so the failed replacement has removed its temporary file.
  EXPECT_EQ(Entries(dir.path()), 1u);
}

}  // namespace

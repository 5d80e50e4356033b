// FileIo on Windows: wide paths, the read-only attribute for a mode without
// the owner's write bit, and replacement by MoveFileExW.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <filesystem>
#include <string>

#include "platform/FileIo.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"

namespace {

// The message of a failed call; empty when it worked, which no check below accepts.
std::string FailureOf(const Result<void>& result) {
  return result ? std::string() : result.message();
}

namespace fs = std::filesystem;
using TestFiles::ReadFile;

size_t Entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Windows has no owner's write bit; the standard library derives it from the read-only attribute.
bool ReadOnly(const fs::path& path) {
  return (fs::status(path).permissions() & fs::perms::owner_write) == fs::perms::none;
}

TEST(FileIoWindows, ReplaceFileSwapsTheWholeFileUnderAnyName) {
  struct Case {
    const char8_t* name;
    mode_t mode;
    bool readOnly;
  };
  // Only the owner's write bit tells on Windows: 0644 and 0755 both give a writable file, 0444 a
  // read-only one.
  const Case cases[] = {
      {u8"data", 0644, false},
      {u8"caf\u00e9 \u0645\u0644\u0641.dat", 0755, false},  // beyond the ANSI code page
      {u8"sealed", 0444, true},
  };
  for (const Case& c : cases) {
    TestFiles::TempDir dir;
    const fs::path target = dir.path() / c.name;
    TestFiles::WriteFile(target, "old bytes, longer than the new ones");
    // The length is given so that the zero byte in the middle does not end the string: 3 + 1 + 5 =
    // 9.
    const std::string bytes("new\0bytes", 9);
    ASSERT_TRUE(FileIo::ReplaceFile(target, bytes, c.mode).ok());
    EXPECT_EQ(ReadFile(target), bytes);
    EXPECT_EQ(ReadOnly(target), c.readOnly);
    EXPECT_EQ(Entries(dir.path()), 1u);  // no temporary file left
    // A read-only file resists deletion on Windows, so it is made writable before the temporary
    // folder goes.
    fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
  }
  TestFiles::TempDir dir;
  // Covers a target that does not exist yet, empty content and the path without a sync; the result
  // must still be a real file of 0 bytes.
  ASSERT_TRUE(FileIo::ReplaceFile(dir.path() / "fresh", "", 0644, FileIo::Durability::NoSync).ok());
  EXPECT_EQ(fs::file_size(dir.path() / "fresh"), 0u);
}

TEST(FileIoWindows, ReplaceFileFailuresNameTheTargetAndLeaveNothingBehind) {
  TestFiles::TempDir dir;
  const fs::path missing = dir.path() / u8"missing" / u8"d\u00e9j\u00e0";
  const std::string noFolder = FailureOf(FileIo::ReplaceFile(missing, "x"));
  // The path is wide but the message is narrow: U+00E9 must arrive as C3 A9 and U+00E0 as C3 A0,
  // not as code page bytes.
  EXPECT_NE(noFolder.find("d\xC3\xA9j\xC3\xA0"), std::string::npos) << noFolder;  // UTF-8
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));

  fs::create_directories(dir.path() / "taken" / "inside");
  const std::string taken = FailureOf(FileIo::ReplaceFile(dir.path() / "taken", "x"));
  EXPECT_NE(taken.find("taken"), std::string::npos) << taken;
  EXPECT_TRUE(fs::is_directory(dir.path() / "taken" / "inside"));
  // The count covers both failures: neither the missing folder nor a temporary file was added next
  // to "taken".
  EXPECT_EQ(Entries(dir.path()), 1u);
}

TEST(FileIoWindows, WriteAllWritesEveryByteAndReportsAFailedWrite) {
  TestFiles::TempDir dir;
  const fs::path path = dir.path() / "big";
  const std::string bytes(300000, 'p');
  // Binary mode keeps the runtime from turning line feeds into two bytes, so the bytes on disk are
  // those passed in.
  const int out = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY, 0600);
  ASSERT_GE(out, 0);
  EXPECT_TRUE(FileIo::WriteAll(out, bytes.data(), bytes.size()));
  ::_close(out);
  EXPECT_EQ(ReadFile(path), bytes);

  // The file itself is writable; the write must fail because this descriptor was opened for
  // reading only.
  const int readOnly = ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY);
  ASSERT_GE(readOnly, 0);
  EXPECT_FALSE(FileIo::WriteAll(readOnly, "x", 1));
  ::_close(readOnly);
}

TEST(FileIoWindows, FreeSpaceIsKnownForAFolderAndNotForAMissingOne) {
  TestFiles::TempDir dir;
  const std::optional<uint64_t> free = FileIo::FreeSpace(dir.path());
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0u);
  // No value, rather than 0, lets a caller tell an unknown amount from a full disk.
  EXPECT_FALSE(FileIo::FreeSpace(dir.path() / "missing").has_value());
}

}  // namespace

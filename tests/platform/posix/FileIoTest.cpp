/*
 * Runs FileIo against a real temporary folder and raw descriptors. ReplaceFile is tried on an
 * existing file, on a new name and on two targets that must fail. The tests then read back bytes
 * and mode, or the failure text, and count the folder's entries so that a leftover temporary file
 * shows up. WriteAll is tried on a pipe emptied by a second thread and on a descriptor not open
 * for writing.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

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

// Counts direct children only, so a folder with things inside it still counts as one.
size_t Entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(FileIo, ReplaceFileSwapsTheWholeFileAndSetsItsMode) {
  TestFiles::TempDir dir;
  const fs::path target = dir.Write("data", "old bytes, longer than the new ones");
  // The explicit length keeps the zero byte: 3 + 1 + 5 = 9. Without it the string would end at
  // "new".
  const std::string bytes("new\0bytes", 9);
  ASSERT_TRUE(FileIo::ReplaceFile(target, bytes, 0751).ok());
  EXPECT_EQ(ReadFile(target), bytes);
  EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0751));
  EXPECT_EQ(Entries(dir.path()), 1u);  // no temporary file left

  ASSERT_TRUE(FileIo::ReplaceFile(dir.path() / "fresh", "").ok());
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "fresh"));
  EXPECT_EQ(fs::file_size(dir.path() / "fresh"), 0u);
  // No mode was passed, so this pins the default one.
  EXPECT_EQ(fs::status(dir.path() / "fresh").permissions(), static_cast<fs::perms>(0644));
}

TEST(FileIo, ReplaceFileFailuresNameTheTargetAndLeaveNothingBehind) {
  TestFiles::TempDir dir;
  // No folder to write in.
  const fs::path missing = dir.path() / "missing" / "data";
  const std::string noFolder = FailureOf(FileIo::ReplaceFile(missing, "x"));
  EXPECT_NE(noFolder.find(missing.string()), std::string::npos) << noFolder;
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
  // A folder in the target's place cannot be renamed over.
  fs::create_directories(dir.path() / "taken" / "inside");
  const std::string taken = FailureOf(FileIo::ReplaceFile(dir.path() / "taken", "x"));
  EXPECT_NE(taken.find("taken"), std::string::npos) << taken;
  EXPECT_TRUE(fs::is_directory(dir.path() / "taken" / "inside"));
  EXPECT_EQ(Entries(dir.path()), 1u);
}

TEST(FileIo, WriteAllWritesEveryByteAndReportsAFailedWrite) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // More than a pipe holds at once, read on the other end meanwhile.
  const std::string bytes(300000, 'p');
  std::string got;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) got.append(buffer, n);
  });
  // EXPECT rather than ASSERT: returning early here would destroy a thread that was not joined,
  // which ends the whole test program.
  EXPECT_TRUE(FileIo::WriteAll(fds[1], bytes.data(), bytes.size()));
  ::close(fds[1]);
  // Closing the write end lets the reader's read return 0 and leave its loop. The join must come
  // before got is compared, as no lock guards it.
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(got, bytes);

  // /dev/null takes any write, so only the descriptor's read-only mode can make this one fail.
  const int readOnly = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(readOnly, 0);
  EXPECT_FALSE(FileIo::WriteAll(readOnly, "x", 1));
  ::close(readOnly);
}

}  // namespace

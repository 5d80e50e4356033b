// Resources and the system on Linux: permission bits survive a rewrite, an
// unwritable folder is reported, the own executable is /proc/self/exe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Resources.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using TestFiles::ReadFile;
using TestFiles::TempDir;

TEST(ResourcesSystemTest, WriteWithArchiveKeepsModeAndReportsUnwritableFolders) {
  TempDir dir;
  const fs::path exe = dir.Write("launcher", "executable body");
  ASSERT_EQ(chmod(exe.c_str(), 0751), 0);
  ResourceArchive a;
  a.Put({ResourceKey::Id(ResType::RcData, 64832), "settings"});
  ASSERT_TRUE(WriteWithArchive(exe, 15, a, exe).ok());
  struct stat st {};
  ASSERT_EQ(stat(exe.c_str(), &st), 0);
  // The mask drops the file type bits but keeps set-id and sticky bits, so a stray one would fail
  // the check too.
  EXPECT_EQ(st.st_mode & 07777, 0751u);

  // Root passes permission checks, so the folder would still be writable and the call could not
  // fail as expected.
  if (geteuid() != 0) {
    const std::string before = ReadFile(exe);
    ASSERT_EQ(chmod(dir.path().c_str(), 0500), 0);
    EXPECT_FALSE(WriteWithArchive(exe, 15, ResourceArchive(), exe).ok());
    // Write access comes back before the end of the test, since the temporary folder cannot be
    // emptied without it.
    chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(ReadFile(exe), before);
  }
}

TEST(ResourcesSystemTest, OwnExecutableIsTheRunningFile) {
  SetOwnExecutablePath({});
  // Compares the files themselves, not the spelling of the paths: /proc/self/exe is a link to the
  // running program.
  EXPECT_TRUE(fs::equivalent(OwnExecutablePath(), "/proc/self/exe"));
  EXPECT_EQ(SystemExecutableFile(), "/proc/self/exe");
}

}  // namespace

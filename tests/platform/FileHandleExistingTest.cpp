// Opening an existing file to go on with it: at its end for appending, or for
// reading and cutting. Only a regular file is taken; a link is not followed.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/FileHandle.h"
#include "support/FileLink.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using TestFiles::ReadFile;

TEST(FileHandleExisting, AppendWritesAtTheEndAndReadWriteCuts) {
  TestFiles::TempDir dir;
  const fs::path file = dir.Write(u8"p\u00e4rt \u0645", "kept\r\n");
  {
    FileHandle out = FileHandle::OpenAppend(file);
    ASSERT_TRUE(out);
    char c = 0;
    EXPECT_LT(out.Read(&c, 1), 0);  // for writing only
    ASSERT_TRUE(out.WriteAll("more\n", 5));
    ASSERT_TRUE(out.WriteAll("x", 1));
    EXPECT_TRUE(out.Close());
  }
  EXPECT_EQ(ReadFile(file), "kept\r\nmore\nx");  // bytes as written, after the old ones

  FileHandle both = FileHandle::OpenReadWrite(file);
  ASSERT_TRUE(both);
  char head[4] = {};
  ASSERT_EQ(both.Read(head, sizeof head), 4);
  EXPECT_EQ(std::string(head, 4), "kept");
  ASSERT_TRUE(both.Truncate(6));
  ASSERT_TRUE(both.Describe());
  EXPECT_EQ(both.Describe()->size, 6u);
  EXPECT_TRUE(both.Close());
  EXPECT_EQ(ReadFile(file), "kept\r\n");
}

TEST(FileHandleExisting, OnlyAnExistingRegularFileIsTaken) {
  TestFiles::TempDir dir;
  const fs::path target = dir.Write("target", "target's bytes");
  fs::create_directory(dir.path() / "folder");
  const bool linked = TestFiles::MakeFileLink(target, dir.path() / "link");

  using Open = FileHandle (*)(const fs::path&);
  const struct {
    const char* name;
    Open open;
  } opens[] = {{"append", &FileHandle::OpenAppend}, {"read-write", &FileHandle::OpenReadWrite}};
  for (const auto& o : opens) {
    errno = 0;
    EXPECT_FALSE(o.open(dir.path() / "missing")) << o.name;
    EXPECT_EQ(errno, ENOENT) << o.name;
    EXPECT_FALSE(fs::exists(dir.path() / "missing")) << o.name;  // nothing made
    errno = 0;
    EXPECT_FALSE(o.open(dir.path() / "folder")) << o.name;
    EXPECT_NE(errno, 0) << o.name;
    if (!linked) continue;
    errno = 0;
    FileHandle link = o.open(dir.path() / "link");
    EXPECT_FALSE(link) << o.name;
    EXPECT_EQ(errno, ELOOP) << o.name;
    if (link) link.WriteAll("through the link", 16);
    EXPECT_EQ(ReadFile(target), "target's bytes") << o.name;
  }
  // wine makes no links (its call succeeds and leaves nothing).
  if (!linked) GTEST_SKIP() << "no link could be made here: the link case was not run";
}

}  // namespace

/*
 * Checks that the running program can name its own file, and that UTF-8 paths split into folder
 * and file name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/SelfProcess.h"

namespace {

namespace fs = std::filesystem;

// Going through std::u8string makes the path read the bytes as UTF-8, whatever the system's narrow
// encoding is.
fs::path FromUtf8(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

TEST(SelfProcess, ExecutablePathNamesThisRunningTestProgram) {
  const fs::path path = FromUtf8(SelfProcess::ExecutablePath());
  EXPECT_TRUE(path.is_absolute()) << path;
  EXPECT_TRUE(fs::is_regular_file(path)) << path;
  EXPECT_EQ(path.stem(), "platform_tests");
  EXPECT_NE(SelfProcess::ProcessId(), 0u);
}

TEST(SelfProcess, FolderAndNameSplitAtTheSystemsSeparators) {
  struct Case {
    std::string path, folder, name;
  };
  // A path without a separator gives the folder ".", a file at the root keeps "/", and a trailing
  // slash leaves an empty name.
  for (const Case& c :
       {Case{"/a/b", "/a", "b"}, Case{"b", ".", "b"}, Case{"/b", "/", "b"},
        Case{"/a/b/", "/a/b", ""}, Case{"/x/l\xc3\xa4uncher", "/x", "l\xc3\xa4uncher"}}) {
    EXPECT_EQ(SelfProcess::FolderOf(c.path), c.folder) << c.path;
    EXPECT_EQ(SelfProcess::NameOf(c.path), c.name) << c.path;
  }
  // The running program's own path, in the system's own spelling (backslashes
  // on Windows), splits into its folder and its file name.
  const std::string own = SelfProcess::ExecutablePath();
  EXPECT_EQ(FromUtf8(SelfProcess::FolderOf(own)), FromUtf8(own).parent_path());
  EXPECT_EQ(FromUtf8(SelfProcess::NameOf(own)), FromUtf8(own).filename());
}

}  // namespace

// Files of an open folder by their names: each call answers as its
// whole-path form does, whether the system looks the name up from the open
// folder (Linux) or joins the paths (Windows, or a folder that is no folder).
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

// The bytes of the file `name` of folder, read through OpenReadIn; errno
// of the failed open otherwise.
std::string ReadIn(const FolderHandle& folder, const char* name, int& error) {
  errno = 0;
  FileHandle file = FileHandle::OpenReadIn(folder, name);
  error = file ? 0 : errno;
  std::string bytes;
  char block[64];
  for (ssize_t n; file && (n = file.Read(block, sizeof block)) > 0;) bytes.append(block, n);
  return bytes;
}

TEST(FolderHandle, FilesByNameAsByTheirPaths) {
  TestFiles::TempDir dir;
  const fs::path sub = dir.path() / "sub";
  TestFiles::WriteFile(sub / "plain", "plain bytes");
  TestFiles::WriteFile(sub / u8"\u00fc \u0645", "named in Unicode");
  fs::create_directories(sub / "folder");
  const bool linked = TestFiles::MakeFileLink(sub / "plain", sub / "link") &&
                      TestFiles::MakeFileLink(sub / "gone", sub / "dangling");
  TestFiles::WriteFile(dir.path() / "not-a-folder", "x");

  const struct {
    const char* name;
    bool regular;
    const char* bytes;  // nullptr: the open fails
  } cases[] = {{"plain", true, "plain bytes"},
               {reinterpret_cast<const char*>(u8"\u00fc \u0645"), true, "named in Unicode"},
               {"folder", false, ""},
               {"missing", false, nullptr},
               {"link", true, "plain bytes"},
               {"dangling", false, nullptr}};
  const FolderHandle folder = FolderHandle::Open(sub);
  for (const auto& c : cases) {
    if (!linked && std::string(c.name).find("link") != std::string::npos) continue;
    if (!linked && std::string(c.name) == "dangling") continue;
    EXPECT_EQ(folder.HoldsRegularFile(c.name), c.regular) << c.name;
    const std::string name8(c.name);
    EXPECT_EQ(folder.PathOf(c.name), sub / fs::path(std::u8string(name8.begin(), name8.end())))
        << c.name;
    int error = 0;
    const std::string bytes = ReadIn(folder, c.name, error);
    if (c.bytes == nullptr) {
      EXPECT_EQ(error, ENOENT) << c.name;
    } else if (c.regular) {
      EXPECT_EQ(error, 0) << c.name;
      EXPECT_EQ(bytes, c.bytes) << c.name;
    }
  }

  // A folder that is missing, or a file: none of its names is found.
  for (const char* none : {"missing-folder", "not-a-folder"}) {
    const FolderHandle gone = FolderHandle::Open(dir.path() / none);
    EXPECT_FALSE(gone.IsOpen()) << none;
    EXPECT_FALSE(gone.HoldsRegularFile("plain")) << none;
    int error = 0;
    ReadIn(gone, "plain", error);
    EXPECT_NE(error, 0) << none;
  }
  if (!linked) GTEST_SKIP() << "no link could be made here: the link cases were not run";
}

// An empty path is the working directory, as a relative path resolves.
TEST(FolderHandle, EmptyPathIsTheWorkingDirectory) {
  TestFiles::TempDir dir;
  TestFiles::WriteFile(dir.path() / "here", "here");
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  const FolderHandle folder = FolderHandle::Open("");
  const bool holds = folder.HoldsRegularFile("here");
  int error = 0;
  const std::string bytes = ReadIn(folder, "here", error);
  fs::current_path(before);
  EXPECT_TRUE(holds);
  EXPECT_EQ(bytes, "here");
  EXPECT_EQ(folder.PathOf("here"), fs::path("here"));
}

}  // namespace

// Resources and the system on Windows: the read-only attribute survives a
// rewrite, a target held open is refused without harm, and a program with an
// archive appended still runs and reads its own resources through its module
// path, in a folder with a space and a non-ASCII letter.
#include <windows.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Process.h"
#include "platform/Resources.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"
#include "support/WindowsPrograms.h"

namespace {

namespace fs = std::filesystem;
using TestFiles::ReadFile;

using WindowsPrograms::Utf8;

bool ReadOnly(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

size_t CountFiles(const fs::path& folder) {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(ResourcesSystemWindows, ReadOnlyAttributeKeptAndHeldTargetRefused) {
  TestFiles::TempDir tmp{"resources test"};
  const fs::path folder = tmp.path() / u8"dossier \u00e9";
  fs::create_directories(folder);
  const fs::path source = tmp.Write("template.exe", "executable body");
  fs::permissions(source, fs::perms::owner_write, fs::perm_options::remove);
  ResourceArchive a;
  a.Put({ResourceKey::Id(ResType::String, 7), EncodeUtf16Le(u"\u0645\u0631\u062d\u0628\u0627")});
  const fs::path target = folder / u8"lanceur \u00e9.exe";
  ASSERT_TRUE(WriteWithArchive(source, 15, a, target).ok());
  EXPECT_TRUE(ReadOnly(target));
  const ResourceArchive back = ResourceArchive::Read(target);
  ASSERT_EQ(back.state(), ResourceArchive::State::Ok) << back.error();
  EXPECT_EQ(DecodeUtf16Le(back.Find(ResType::String, 7)->data), u"\u0645\u0631\u062d\u0628\u0627");

  // A target held open without sharing (a running launcher.exe is): an error,
  // the file as it was, and the written copy (read-only already) removed.
  const std::string before = ReadFile(target);
  HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Result<void> written = WriteWithArchive(source, 15, ResourceArchive(), target);
  CloseHandle(held);
  ASSERT_FALSE(written);
  // The name arrives in UTF-8.
  EXPECT_NE(written.message().find(Utf8(target)), std::string::npos) << written.message();
  EXPECT_EQ(ReadFile(target), before);
  EXPECT_EQ(CountFiles(folder), 1u);
  fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
  fs::permissions(source, fs::perms::owner_write, fs::perm_options::add);
}

TEST(ResourcesSystemWindows, ProgramWithAppendedArchiveRunsAndReadsItsOwnResources) {
  TestFiles::TempDir tmp{"resources test"};
  const fs::path folder = tmp.path() / u8"jeu \u00e9";
  fs::create_directories(folder);
  const fs::path launcher = folder / "launcher.exe";
  ResourceArchive a;
  a.Put({ResourceKey::Id(ResType::String, 7), EncodeUtf16Le(u"All files are up to date")});
  a.Put({ResourceKey::Named(ResType::RcData, u"PACK"), std::string(100000, 'x')});
  ASSERT_TRUE(WriteWithArchive(LAUNCHER_PROBE, fs::file_size(LAUNCHER_PROBE), a, launcher).ok());

  const Result<pid_t> r = StartProcess(Utf8(launcher), Utf8(folder), {});
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(WindowsPrograms::WaitExit(*r), 0);
  EXPECT_EQ(ReadFile(folder / "report"),
            std::to_string(static_cast<int>(ResourceArchive::State::Ok)) +
                "\nAll files are up to date\n" + Utf8(launcher) + "\n");
}

}  // namespace

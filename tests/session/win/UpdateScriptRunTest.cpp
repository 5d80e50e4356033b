// update.bat for real under cmd.exe: a stand-in launcher writes and starts it
// and leaves; the script must put the new executable in place and start it
// with the old one's options, in the launcher's folder, and delete itself.
// Heavy: each case starts several programs under wine (seconds each).
#include <windows.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/DetachedStart.h"
#include "session/UpdateScript.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"
#include "support/WindowsPrograms.h"

namespace fs = std::filesystem;
using TestFiles::ReadFile;

namespace {

using WindowsPrograms::Utf8;

bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 1200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

struct HeavyUpdateScriptRunWindows : ::testing::Test {
  TestFiles::TempDir tmp{"update script"};
  // A folder with a space and a non-ASCII letter: the script is UTF-8 (chcp 65001).
  fs::path folder = tmp.path() / u8"Quarnel Sp\u00e4l";

  void SetUp() override { fs::create_directories(folder / "bin"); }

  // A copy of the stand-in; `mark` appended (Windows runs a program with bytes
  // after its image) tells the copies apart.
  void Place(const fs::path& to, const std::string& mark) {
    fs::copy_file(UPDATE_PROBE, to, fs::copy_options::overwrite_existing);
    TestFiles::WriteFile(to, ReadFile(to) + mark);
  }
};

TEST_F(HeavyUpdateScriptRunWindows, ReplacesTheLauncherAndStartsTheNewOneWithItsOptions) {
  struct Case {
    const char* name;
    std::string path;    // the self entry's path
    fs::path download;   // where the new launcher arrived
    fs::path restarted;  // what runs after the script
  };
  const Case cases[] = {
      {"same name", "launcher.exe", folder / "launcher.exe.new", folder / "launcher.exe"},
      {"another name", "bin\\new launcher.exe", folder / "bin" / "new launcher.exe",
       folder / "bin" / "new launcher.exe"},
      {"same name in a subfolder", "bin\\launcher.exe", folder / "bin" / "launcher.exe.new",
       folder / "bin" / "launcher.exe"},
  };
  const std::vector<std::string> options = {"--headless", "--max-speed", "5M", "two words",
                                            "C:\\a b\\"};
  for (const Case& c : cases) {
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file()) fs::remove(entry.path());
    Place(folder / "launcher.exe", "old");
    Place(c.download, "new");
    // A ping that returns at once: the old launcher must be gone by the time
    // the script deletes it without the script's two-second wait.
    Place(folder / "ping.exe", "");

    std::vector<std::string> arguments = {"update", c.path};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const Result<pid_t> started =
        DetachedStart::Start(Utf8(folder / "launcher.exe"), arguments, Utf8(folder));
    ASSERT_TRUE(started.ok()) << started.message();

    const fs::path ran = c.restarted.wstring() + L".ran";
    ASSERT_TRUE(WaitFor([&] { return fs::exists(ran) && !fs::exists(folder / "update.bat"); }))
        << c.name;
    EXPECT_TRUE(fs::exists(folder / "ping.exe.ran")) << c.name << ": the stand-in ping did not run";
    EXPECT_EQ(ReadFile(ran), Utf8(folder) + "\n[--headless][--max-speed][5M][two words][C:\\a b\\]")
        << c.name;
    EXPECT_EQ(ReadFile(c.restarted), ReadFile(UPDATE_PROBE) + "new") << c.name;
    EXPECT_FALSE(fs::exists(c.restarted.wstring() + L".new")) << c.name;
    if (c.restarted != folder / "launcher.exe") {
      EXPECT_FALSE(fs::exists(folder / "launcher.exe")) << c.name;
    }
  }
}

// Runs update.bat in folder with cmd.exe as the launcher's start does, but
// with its standard output and error kept in `output`; cmd's exit code.
int RunBatchKeepingOutput(const fs::path& folder, const fs::path& output) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE) return -1;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = out;
  wchar_t system[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring cmd = std::wstring(system, n) + L"\\cmd.exe";
  std::wstring line = L"\"" + cmd + L"\" /d /c update.bat";
  PROCESS_INFORMATION info{};
  int code = -1;
  if (CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                     folder.c_str(), &startup, &info)) {
    DWORD exit = 1;
    if (WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(info.hProcess, &exit)) {
      code = static_cast<int>(exit);
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  CloseHandle(in);
  CloseHandle(out);
  return code;
}

// Every line of the script as the builder writes it, its output kept: the
// launcher is gone by the time taskkill runs (no such process), the old one
// is kept and not deleted a second time, and nothing is printed on the way.
TEST_F(HeavyUpdateScriptRunWindows, EveryLineDoesItsStepWithoutAWord) {
  const struct {
    const char* name;
    std::string path;
    bool renameNew;
  } cases[] = {{"same name", "launcher.exe", true}, {"another name", "game launcher.exe", false}};
  for (const auto& c : cases) {
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file()) fs::remove(entry.path());
    Place(folder / "launcher.exe", "old");
    Place(folder / (c.renameNew ? c.path + ".new" : c.path), "new");
    Place(folder / "ping.exe", "");
    UpdateScript::Plan plan;
    // No process has this id: Windows hands out multiples of four.
    plan.pid = 4000001;
    plan.launcherName = "launcher.exe";
    plan.path = c.path;
    plan.renameNew = c.renameNew;
    plan.arguments = {"--headless"};
    const Result<std::string> script = UpdateScript::Build(UpdateScript::Form::Batch, plan);
    ASSERT_TRUE(script) << script.message();
    TestFiles::WriteFile(folder / "update.bat", *script);

    const fs::path output = tmp.path() / "output.txt";
    EXPECT_EQ(RunBatchKeepingOutput(folder, output), 0) << c.name;
    const fs::path ran = (folder / c.path).wstring() + L".ran";
    ASSERT_TRUE(WaitFor([&] { return fs::exists(ran); })) << c.name;
    EXPECT_EQ(ReadFile(output), "") << c.name;
    EXPECT_EQ(ReadFile(ran), Utf8(folder) + "\n[--headless]") << c.name;
    EXPECT_EQ(ReadFile(folder / "launcher.exe.quarnel-previous"), ReadFile(UPDATE_PROBE) + "old")
        << c.name;
    EXPECT_EQ(ReadFile(folder / c.path), ReadFile(UPDATE_PROBE) + "new") << c.name;
    EXPECT_FALSE(fs::exists(folder / (c.path + ".new"))) << c.name;
    EXPECT_EQ(fs::exists(folder / "launcher.exe"), c.renameNew) << c.name;
    EXPECT_FALSE(fs::exists(folder / "update.bat")) << c.name;
  }
}

TEST_F(HeavyUpdateScriptRunWindows, NothingIsWrittenForANameCmdWouldInterpret) {
  Place(folder / "launcher.exe", "old");
  const Result<pid_t> started = DetachedStart::Start(
      Utf8(folder / "launcher.exe"), {"update", "launcher%PATH%.exe"}, Utf8(folder));
  ASSERT_TRUE(started.ok()) << started.message();
  EXPECT_EQ(WindowsPrograms::WaitExit(*started), 2);
  EXPECT_FALSE(fs::exists(folder / "update.bat"));
  EXPECT_EQ(ReadFile(folder / "launcher.exe"), ReadFile(UPDATE_PROBE) + "old");
}

}  // namespace

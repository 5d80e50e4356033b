#pragma once
// Shared by the packsmith tests: a temporary folder with a stand-in launcher
// (an ELF header, the launcher's mark, a resource archive), and packsmith run
// in this process with its output kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "packsmith/Commands.h"
#include "platform/LauncherMark.h"
#include "platform/Resources.h"
#include "support/TestFiles.h"

namespace PacksmithTesting {

struct PacksmithFixture : ::testing::Test {
  std::filesystem::path dir, launcher;
  std::string out, err;

  // Makes the folder (its name begins with prefix) and the launcher in it.
  void MakeLauncher(const std::string& prefix, const ResourceArchive& resources) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    dir = mkdtemp(tmpl.data());
    launcher = dir / "launcher";
    const std::string exe = "\177ELF body " + LauncherMark::Bytes() + " more body";
    TestFiles::WriteFile(launcher, exe + resources.Serialize(exe.size()));
    chmod(launcher.c_str(), 0755);
  }
  void TearDown() override {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), "packsmith");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream o, e;
    const int rc = packsmith::RunPacksmith(static_cast<int>(argv.size()), argv.data(), o, e);
    out = o.str();
    err = e.str();
    return rc;
  }
};

}  // namespace PacksmithTesting

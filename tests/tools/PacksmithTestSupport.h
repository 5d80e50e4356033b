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
#include "support/TempDir.h"
#include "support/TestFiles.h"

namespace PacksmithTesting {

struct PacksmithFixture : ::testing::Test {
  TestFiles::TempDir tmp{"packsmith"};
  std::filesystem::path dir = tmp.path();
  std::filesystem::path launcher = dir / "launcher";
  std::string out, err;

  // What every launcher carries: string 0 naming its font, and the font.
  static ResourceArchive Minimal() {
    ResourceArchive a;
    a.Put({ResourceKey::Id(ResType::String, 0), EncodeUtf16Le(u"Font|Face")});
    a.Put({ResourceKey::Named(ResType::RcData, u"Font"), "font bytes"});
    return a;
  }
  // Writes the launcher with these resources.
  void MakeLauncher(const ResourceArchive& resources) {
    const std::string exe = "\177ELF body " + LauncherMark::Bytes() + " more body";
    TestFiles::WriteFile(launcher, exe + resources.Serialize(exe.size()));
    chmod(launcher.c_str(), 0755);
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

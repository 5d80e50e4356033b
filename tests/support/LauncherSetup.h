#pragma once
// A built launcher set up for a test: fetching from a given server and
// starting game.sh, with no shortcut and no backup. Shared by the end-to-end,
// serving and window tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace TestLaunchers {

// Sets the launcher at `path` with packsmith to fetch from baseUrl and to
// start game.sh, with no shortcut and no backup; a `reserved` text makes two
// launchers differ in their bytes. Call it under ASSERT_NO_FATAL_FAILURE.
inline void SetLauncher(const std::filesystem::path& path, const std::string& baseUrl,
                        const std::string& reserved = {}) {
  std::vector<std::string> args = {std::string(LAUNCHER_BIN_DIR) + "/packsmith",
                                   "set",
                                   path.string(),
                                   "--base-url",
                                   baseUrl,
                                   "--game-path",
                                   "game.sh",
                                   "--shortcut-name",
                                   "",
                                   "--skip-shortcut",
                                   "1",
                                   "--backup",
                                   "0"};
  if (!reserved.empty()) args.insert(args.end(), {"--reserved", reserved});
  std::string out;
  ASSERT_EQ(TestPrograms::RunProgram(args, &out), 0) << out;
}

// A copy of the built launcher at `to` (over what is there), set as SetLauncher does.
inline void MakeLauncher(const std::filesystem::path& to, const std::string& baseUrl,
                         const std::string& reserved = {}) {
  std::filesystem::copy_file(std::string(LAUNCHER_BIN_DIR) + "/launcher", to,
                             std::filesystem::copy_options::overwrite_existing);
  SetLauncher(to, baseUrl, reserved);
}

}  // namespace TestLaunchers

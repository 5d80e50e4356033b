#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/SelfProcess.h"

namespace {

namespace fs = std::filesystem;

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

}  // namespace

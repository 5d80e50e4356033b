// A release of many small files against the batch bounds of update-server and
// download.php: the launcher's batches must all be taken.
#include <gtest/gtest.h>

#include "e2e/OperatorHarness.h"
#include "e2e/SessionE2ESupport.h"
#include "session/Decoder.h"

namespace {
using namespace SessionE2E;

// 20,000 one-line files whose names (with blanks, escaped to "%20") make the
// body bound cut the batches before the name bound does.
TEST(HeavyBatchBounds, TwentyThousandTinyFilesInstallFromBothServers) {
  TempDir tmp;
  const fs::path game = tmp.path() / "game";
  const fs::path release = tmp.path() / "release";
  const fs::path install = tmp.path() / "install";
  constexpr int kFiles = 20000;
  const std::string stem(70, ' ');
  auto name = [&](int i) { return "d " + std::to_string(i % 10) + "/" + stem + std::to_string(i); };
  for (int i = 0; i < kFiles; ++i) WriteFile(game / name(i), "line " + std::to_string(i) + "\n");
  WriteFile(tmp.path() / "rules", "");
  std::string out;
  ASSERT_EQ(RunProgram({Bin("publish"), game.string(), release.string(), "--rules",
                        (tmp.path() / "rules").string(), "--quiet", "-1"},
                       &out),
            0)
      << out;

  auto expectInstalled = [&] {
    for (int i = 0; i < kFiles; i += 997) {
      EXPECT_EQ(ReadFile(install / name(i)), "line " + std::to_string(i) + "\n") << i;
    }
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(install)) {
      if (e.is_regular_file() && e.path().parent_path() != install) ++files;
    }
    EXPECT_EQ(files, static_cast<size_t>(kFiles));
  };
  // The real launcher, headless, in a fresh installation folder.
  const fs::path launcher = tmp.path() / "launcher";
  fs::copy_file(Bin("launcher"), launcher);
  auto runLauncher = [&](const std::string& baseUrl) {
    fs::remove_all(install);
    fs::create_directories(install);
    ASSERT_NO_FATAL_FAILURE(SetLauncher(launcher, baseUrl));
    EXPECT_EQ(RunProgram({launcher.string(), "--headless"}, &out, install), 0) << out;
    EXPECT_NE(out.find("You may start the game"), std::string::npos) << out;
    expectInstalled();
  };

  {
    UpdateServer server(release);
    runLauncher(TextCodec::Utf8(server.BaseUrl()));
    // The body bound (about 230 bytes a name) cuts before the name bound.
    EXPECT_GE(server.Count("POST \"/download.php\" 200"), 5);
    EXPECT_EQ(server.Count("POST \"/download.php\" 413"), 0);
  }

  if (::system("php --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "php-cli is not installed";
  const int port = OperatorE2E::FreePort();
  TestPrograms::Child php({"php", "-S", "127.0.0.1:" + std::to_string(port), "-t", release.string(),
                           (OperatorE2E::SourceDir() / "server/php/download.php").string()},
                          {"RELEASE_ROOT=" + release.string()}, TestPrograms::Stderr::Discard);
  ASSERT_TRUE(OperatorE2E::WaitForPort(port, 10000));
  runLauncher("http://127.0.0.1:" + std::to_string(port) + "/");
}

}  // namespace

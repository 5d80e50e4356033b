// A cache in front of the release (a CDN) that still serves an old .bz2
// under a new files.xml: the player sees "Hashes mismatch!" naming the file
// and a failed update, never a wrong file installed; once the cache serves
// the new copy, the next start repairs the installation.
#include <gtest/gtest.h>

#include "OperatorHarness.h"
#include "support/LauncherSetup.h"

using namespace OperatorE2E;

namespace {
std::string Bin(const char* name) { return (BinDir() / name).string(); }
}  // namespace

TEST(StaleCache, OldBz2UnderNewManifestFailsCleanlyAndTheNextStartRepairs) {
  TempDir work("stale");
  const fs::path game = work.path() / "game", release = work.path() / "release",
                 install = work.path() / "install";
  WriteFile(game / "game.sh", "#!/bin/sh\nexit 0\n");
  // Over 10 MiB: fetched by GET, the request a CDN caches.
  const std::string firstMap = RandomBytes(11 * 1024 * 1024, 1),
                    secondMap = RandomBytes(11 * 1024 * 1024, 2);
  WriteFile(game / "data" / "map.dat", firstMap);
  WriteFile(game / "data" / "text.dat", "text, first release\n");
  std::string out;
  ASSERT_EQ(RunProgram({Bin("publish"), game.string(), release.string(), "--quiet", "-1"}, &out), 0)
      << out;
  // What the cache keeps from the first release.
  const std::string cachedMap = ReadFile(release / "data" / "map.dat.bz2");

  Server server = StartServer(release, {"--quiet"});
  fs::create_directories(install);
  const fs::path launcher = install / "launcher";
  ASSERT_NO_FATAL_FAILURE(TestLaunchers::MakeLauncher(launcher, server.base));
  ASSERT_EQ(RunProgram({launcher.string(), "--headless"}, &out, install), 0) << out;
  const std::string stamp = ReadFile(install / "data.dat");

  // The second release changes both files and adds one; the cache still
  // answers map.dat.bz2 with the first release's copy.
  WriteFile(game / "data" / "map.dat", secondMap);
  WriteFile(game / "data" / "text.dat", "text, second release\n");
  WriteFile(game / "added.dat", "added in the second release\n");
  ASSERT_EQ(RunProgram({Bin("publish"), game.string(), release.string(), "--quiet", "-1"}, &out), 0)
      << out;
  const std::string freshMap = ReadFile(release / "data" / "map.dat.bz2");
  ASSERT_TRUE(freshMap != cachedMap);
  WriteFile(release / "data" / "map.dat.bz2", cachedMap);

  EXPECT_EQ(RunProgram({launcher.string(), "--headless"}, &out, install), 1) << out;
  EXPECT_NE(out.find("Hashes mismatch!"), std::string::npos) << out;
  EXPECT_NE(out.find("map.dat"), std::string::npos) << out;
  EXPECT_NE(out.find("Could not update files"), std::string::npos) << out;
  // Never a wrong file: map.dat keeps the copy it had, the others are new,
  // and the stored timestamp stays so the next start checks again.
  EXPECT_TRUE(ReadFile(install / "data" / "map.dat") == firstMap);
  EXPECT_EQ(ReadFile(install / "data" / "text.dat"), "text, second release\n");
  EXPECT_EQ(ReadFile(install / "added.dat"), "added in the second release\n");
  EXPECT_EQ(ReadFile(install / "data.dat"), stamp);

  // The cache is purged (or revalidates): the next start repairs.
  WriteFile(release / "data" / "map.dat.bz2", freshMap);
  EXPECT_EQ(RunProgram({launcher.string(), "--headless"}, &out, install), 0) << out;
  EXPECT_NE(out.find("You may start the game"), std::string::npos) << out;
  EXPECT_TRUE(ReadFile(install / "data" / "map.dat") == secondMap);
  EXPECT_NE(ReadFile(install / "data.dat"), stamp);
}

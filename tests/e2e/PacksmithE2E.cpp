// packsmith on the real, built launcher, and the launcher's settings check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/RunInFolder.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

using TestFiles::ReadFile;
using TestPrograms::ProgramResult;
using TestPrograms::RunInFolder;

// Gives each test a fresh temporary folder with its own copy of the launcher, because `set`
// rewrites that file in place. packsmith itself is run straight from the build folder. Members
// initialise in declaration order, so `tmp` must stay ahead of `dir`, and `dir` ahead of
// `launcher`.
struct PacksmithE2E : ::testing::Test {
  TestFiles::TempDir tmp{"packsmith-e2e"};
  fs::path dir = tmp.path();
  fs::path launcher = dir / "launcher";
  const std::string packsmith = std::string(LAUNCHER_BIN_DIR) + "/packsmith";

  // The copy carries the permission bits along, which the tests rely on to start it. A failed copy
  // throws, which fails the test before its body runs.
  void SetUp() override { fs::copy_file(fs::path(LAUNCHER_BIN_DIR) / "launcher", launcher); }
};

TEST_F(PacksmithE2E, LauncherWithoutSettingsExitsOneWithTheMessage) {
  const ProgramResult r = RunInFolder(dir, {launcher.string(), "--headless"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Error: No settings. Please use Packsmith.exe\n"), std::string::npos)
      << r.err;
  // The build attached the defaults: strings, the font they name, the icon.
  const ProgramResult list = RunInFolder(dir, {packsmith, "list", launcher.string()});
  ASSERT_EQ(list.code, 0) << list.err;
  EXPECT_NE(list.out.find("type 10 name \"DEJAVUSANSBOLD\""), std::string::npos) << list.out;
  // The trailing comma ends the number, so id 110 cannot be satisfied by a longer id such as 1100.
  EXPECT_NE(list.out.find("type 6 id 110,"), std::string::npos);
  EXPECT_NE(list.out.find("type 3 id 1,"), std::string::npos);
  // Without a comma this also rejects longer ids that start with these digits.
  EXPECT_EQ(list.out.find("id 64832"), std::string::npos);
}

TEST_F(PacksmithE2E, SetShowRoundTripAndTheLauncherStartsPastTheCheck) {
  const std::string before = ReadFile(launcher);
  // The non-ASCII UTF-8 bytes, the backslash and the two empty values must all survive the round
  // trip. A hex escape runs on through any following hex digits, so each one here is ended by
  // another backslash, a slash, a dot or the letter t.
  const ProgramResult set =
      RunInFolder(dir, {packsmith, "set", launcher.string(), "--base-url",
                        "http://127.0.0.1:9/\xD9\x84\xD8\xB9\xD8\xA8\xD8\xA9/", "--game-path",
                        "game\\\xC3\xA9t\xC3\xA9.exe", "--shortcut-name", "", "--skip-shortcut",
                        "1", "--backup", "0", "--reserved", ""});
  ASSERT_EQ(set.code, 0) << set.err;
  const ProgramResult show = RunInFolder(dir, {packsmith, "show", launcher.string()});
  ASSERT_EQ(show.code, 0) << show.err;
  // Compared whole, so the order of lines is checked too: it is the order `show` prints, not the
  // order of the arguments above. Empty values keep their label and the space after it.
  EXPECT_EQ(show.out,
            "reserved: \n"
            "base-url: http://127.0.0.1:9/\xD9\x84\xD8\xB9\xD8\xA8\xD8\xA9/\n"
            "shortcut-name: \n"
            "skip-shortcut: 1\n"
            "backup: 0\n"
            "game-path: game\\\xC3\xA9t\xC3\xA9.exe\n");

  // The executable itself is unchanged and still runs; the run bit is kept.
  const std::string after = ReadFile(launcher);
  EXPECT_GT(after.size(), 1000u);
  // Only the leading 4096 bytes are compared, since `set` changes the file as a whole. substr
  // stops at the end of a shorter file, so the size check above keeps a nearly empty result from
  // going unnoticed.
  EXPECT_EQ(after.substr(0, 4096), before.substr(0, 4096));
  EXPECT_TRUE((fs::status(launcher).permissions() & fs::perms::owner_exec) != fs::perms::none);

  // Nothing answers on port 9, so whatever follows the settings check fails
  // there; the settings check itself must pass.
  const ProgramResult run = RunInFolder(dir, {launcher.string(), "--headless"});
  EXPECT_EQ(run.err.find("No settings"), std::string::npos) << run.err;
  EXPECT_TRUE(run.code == 0 || run.code == 1) << run.code << run.err;
}

TEST_F(PacksmithE2E, RefusesWithoutTouchingTheLauncher) {
  const std::string before = ReadFile(launcher);
  const ProgramResult r =
      RunInFolder(dir, {packsmith, "set", launcher.string(), "--base-url",
                        "http://example.org/no-slash", "--game-path", "game.exe", "--shortcut-name",
                        "Game", "--skip-shortcut", "0", "--backup", "1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("must end with \"/\""), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(launcher), before);

  // packsmith is pointed at its own executable: a real built program, but not a launcher.
  const ProgramResult notLauncher = RunInFolder(dir, {packsmith, "show", packsmith});
  EXPECT_EQ(notLauncher.code, 1);
  EXPECT_NE(notLauncher.err.find("not a launcher"), std::string::npos) << notLauncher.err;
}

// Mirrors are their own resource: every set writes the whole list (none
// removes it), show lists them, put refuses the resource, and a mirror that
// is no usable address is refused with the launcher left as it was.
TEST_F(PacksmithE2E, MirrorsAreWrittenWithEverySetAndListedByShow) {
  // Runs `set` with fixed settings and one `--mirror` pair for each entry, in order; an empty list
  // passes no `--mirror` at all.
  const auto set = [&](const std::vector<std::string>& mirrors) {
    std::vector<std::string> args = {packsmith,
                                     "set",
                                     launcher.string(),
                                     "--base-url",
                                     "http://a.example/",
                                     "--game-path",
                                     "game.exe",
                                     "--shortcut-name",
                                     "",
                                     "--skip-shortcut",
                                     "1",
                                     "--backup",
                                     "0"};
    for (const std::string& m : mirrors) args.insert(args.end(), {"--mirror", m});
    return RunInFolder(dir, args);
  };
  const auto show = [&] { return RunInFolder(dir, {packsmith, "show", launcher.string()}).out; };
  ASSERT_EQ(set({"http://b.example/", "https://c.example/x/"}).code, 0);
  const std::string listed = show();
  // One search string spans three lines, so the mirrors must directly follow game-path and keep
  // the order given.
  EXPECT_NE(listed.find("game-path: game.exe\nmirror: http://b.example/\n"
                        "mirror: https://c.example/x/\n"),
            std::string::npos)
      << listed;

  const std::string before = ReadFile(launcher);
  for (const char* bad : {"http://b.example", "ftp://b.example/", "http://b.example/\x01/"}) {
    // A usable mirror comes first, so one bad entry must refuse the whole list rather than store
    // the good part. The three bad ones lack the final slash, use another scheme, or hold a
    // control character.
    const ProgramResult r = set({"http://ok.example/", bad});
    EXPECT_NE(r.code, 0) << bad;
    EXPECT_NE(r.err.find("mirror"), std::string::npos) << bad << r.err;
    EXPECT_EQ(ReadFile(launcher), before) << bad;
  }
  const fs::path list = dir / "list";
  // The unnamed stream closes at the end of this statement, so the text is on disk before
  // packsmith reads it.
  std::ofstream(list) << "http://evil.example/\n";
  const ProgramResult put =
      RunInFolder(dir, {packsmith, "put", launcher.string(), list.string(), "--name", "mirrors"});
  EXPECT_NE(put.code, 0);
  EXPECT_EQ(ReadFile(launcher), before);

  // The launcher still holds the two mirrors from the first `set`, so their absence afterwards
  // shows that an empty list removes them.
  ASSERT_EQ(set({}).code, 0);
  EXPECT_EQ(show().find("mirror"), std::string::npos) << show();
}

}  // namespace

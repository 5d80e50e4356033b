/*
 * Checks desktop and menu entries, icons, desktop ids and the calls to gio against a temporary
 * home folder. The fixture's dirs carries the home, config and data folders into the code under
 * test, and each test creates the folders it wants found. Written entries are read back and split
 * into keys, so most checks do not depend on the order of lines. Where gio is started, the result
 * arrives in a file written by another process, so those tests poll for it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/DesktopShortcut.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A missing file reads as an empty string, which the polling loops below take as "not written
// yet".
std::string TestFilesRead(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

struct DesktopShortcutTest : ::testing::Test {
  TestFiles::TempDir tmp{"shortcut"};
  fs::path home = tmp.path();
  UserDirs dirs;
  // Only .config is made. The data folder is left missing, so the icon and menu tests also show
  // that it gets created.
  void SetUp() override {
    fs::create_directories(home / ".config");
    dirs = {home, home / ".config", home / ".local" / "share"};
  }
  // Opening truncates the file, so each call replaces the earlier settings. The stream closes at
  // the end of the statement, before the code under test reads.
  void UserDirsFile(const std::string& text) {
    std::ofstream(home / ".config" / "user-dirs.dirs") << text;
  }

  // Cuts at the first "=", so a value may hold more of them: "Path=/w\nExec=evil" with a literal
  // backslash and n stays one Path. Lines without "=", such as the group header, are skipped, and
  // a repeated key keeps its last value.
  static std::map<std::string, std::string> Keys(const std::string& text) {
    std::map<std::string, std::string> keys;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
  }
};

TEST_F(DesktopShortcutTest, FindsTheDesktopFolderOnlyWhereItExists) {
  // No configuration, no ~/Desktop: no desktop at all.
  EXPECT_FALSE(DesktopFolder(dirs).has_value());
  fs::create_directories(home / "Desktop");
  EXPECT_EQ(DesktopFolder(dirs), home / "Desktop");

  // ~/Desktop still exists here, so this shows that the configured folder wins over it.
  fs::create_directories(home / "Schreibtisch");
  UserDirsFile(
      "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  EXPECT_EQ(DesktopFolder(dirs), home / "Schreibtisch");

  // An absolute path needs no $HOME, and its space must survive the quotes.
  fs::create_directories(home / "abs desk");
  UserDirsFile("XDG_DESKTOP_DIR=\"" + (home / "abs desk").string() + "\"\n");
  EXPECT_EQ(DesktopFolder(dirs), home / "abs desk");

  // Configured but missing: no shortcut rather than a made-up folder.
  UserDirsFile("XDG_DESKTOP_DIR=\"$HOME/Gone\"\n");
  EXPECT_FALSE(DesktopFolder(dirs).has_value());
  // The desktop set to the home folder means there is none.
  UserDirsFile("XDG_DESKTOP_DIR=\"$HOME/\"\n");
  EXPECT_FALSE(DesktopFolder(dirs).has_value());

  // The config folder is still set, but without a home neither $HOME nor ~/Desktop means anything.
  dirs.home.clear();
  EXPECT_FALSE(DesktopFolder(dirs).has_value());
}

TEST_F(DesktopShortcutTest, WritesAnExecutableEntryWithItsFields) {
  fs::create_directories(home / "Desktop");
  const DesktopEntry entry{"Quarnel", "/opt/my games/launcher", "/opt/my games/", "Play Quarnel",
                           "/home/u/.local/share/icons/Quarnel.png"};
  ASSERT_EQ(WriteDesktopEntry(home / "Desktop", entry), ShortcutResult::Written);
  const fs::path file = home / "Desktop" / "Quarnel.desktop";
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  auto keys = Keys(text.str());
  // rfind from position 0 tests for a prefix: the group header must be the very first line.
  EXPECT_EQ(text.str().rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_EQ(keys["Type"], "Application");
  EXPECT_EQ(keys["Name"], "Quarnel");
  // The quotes keep the space in "my games" from splitting the program path into two arguments.
  EXPECT_EQ(keys["Exec"], "\"/opt/my games/launcher\"");
  EXPECT_EQ(keys["Path"], "/opt/my games/");
  EXPECT_EQ(keys["Comment"], "Play Quarnel");
  EXPECT_EQ(keys["Icon"], "/home/u/.local/share/icons/Quarnel.png");
  EXPECT_TRUE((fs::status(file).permissions() & fs::perms::owner_exec) != fs::perms::none);

  // Written afresh: an edited shortcut is replaced, a new folder takes effect.
  std::ofstream(file) << "edited";
  DesktopEntry moved = entry;
  moved.exec = "/srv/q/launcher";
  moved.workingFolder = "/srv/q/";
  ASSERT_EQ(WriteDesktopEntry(home / "Desktop", moved), ShortcutResult::Written);
  std::ifstream again(file);
  std::stringstream text2;
  text2 << again.rdbuf();
  EXPECT_EQ(Keys(text2.str())["Exec"], "\"/srv/q/launcher\"");
  EXPECT_EQ(Keys(text2.str())["Path"], "/srv/q/");
  // Only the one file: no temporary left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(home / "Desktop"), fs::directory_iterator()), 1);
}

TEST_F(DesktopShortcutTest, EscapesValuesThatWouldChangeTheCommand) {
  const DesktopEntry entry{"N", "/a \"b\"/$HOME/`x`/100%/c\\d", "/w\nExec=evil", "Play", ""};
  const auto keys = Keys(DesktopEntryText(entry));
  // Quotes, $, ` and \ escaped inside the quoted argument, % doubled, then \ escaped again.
  // A "%" in the path also puts env in front (GLib looks the program up unexpanded).
  EXPECT_EQ(keys.at("Exec"), "env \"/a \\\\\"b\\\\\"/\\\\$HOME/\\\\`x\\\\`/100%%/c\\\\\\\\d\"");
  // A newline cannot start a new key.
  EXPECT_EQ(keys.at("Path"), "/w\\nExec=evil");
  // An empty icon leaves the key out altogether.
  EXPECT_EQ(keys.count("Icon"), 0u);
}

TEST_F(DesktopShortcutTest, RefusesNamesThatLeaveTheFolder) {
  fs::create_directories(home / "Desktop");
  // The name becomes the file name, so "../evil" would land in the home folder as evil.desktop,
  // which the last check looks for.
  for (const char* name : {"", ".", "..", "../evil", "a/b"}) {
    const DesktopEntry entry{name, "/x", "/", "Play Quarnel", ""};
    EXPECT_EQ(WriteDesktopEntry(home / "Desktop", entry), ShortcutResult::NoName) << name;
  }
  // A missing desktop folder is reported, not created, unlike the applications folder of the menu
  // entry.
  EXPECT_EQ(WriteDesktopEntry(home / "NoDesktop", {"Q", "/x", "/", "c", ""}),
            ShortcutResult::NoDesktop);
  EXPECT_TRUE(fs::is_empty(home / "Desktop"));
  EXPECT_FALSE(fs::exists(home / "evil.desktop"));
}

TEST_F(DesktopShortcutTest, InstallsTheIconWithTheUsersIcons) {
  // The bytes are stored as given; these are not a real image, and the install must still succeed.
  const fs::path icon = InstallUserIcon(dirs, "Quarnel", "\x89PNG-bytes");
  ASSERT_EQ(icon, home / ".local" / "share" / "icons" / "Quarnel.png");
  std::ifstream in(icon, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes, "\x89PNG-bytes");
  // An empty path is the sign of a refused name.
  EXPECT_TRUE(InstallUserIcon(dirs, "../x", "png").empty());
}

TEST_F(DesktopShortcutTest, DesktopIdsAreValidForEveryReader) {
  struct Case {
    const char* shortcut;
    const char* executable;
    std::string id;
  };
  // Each run of other characters becomes one "-", and none stays at the ends: "  My  Game: 100%! "
  // gives "My-Game-100". Bytes beyond ASCII count as such characters, so "Jeu é Ünï" keeps only
  // "Jeu" and "n". A leading digit gets the prefix, and an empty name falls back to the
  // executable.
  const Case cases[] = {
      {"Quarnel", "launcher", "Quarnel"},
      {"Quarnel Online", "launcher", "Quarnel-Online"},
      {"  My  Game: 100%! ", "launcher", "My-Game-100"},
      {"Jeu é Ünï", "launcher", "Jeu-n"},
      {"2Worlds", "launcher", "quarnel-2Worlds"},
      {"under_score-dash", "launcher", "under_score-dash"},
      {"", "game launcher.bin", "game-launcher-bin"},
  };
  for (const Case& c : cases) EXPECT_EQ(DesktopId(c.shortcut, c.executable), c.id) << c.shortcut;
  // Nothing usable (a name in Arabic): a stable hash keeps names apart.
  const std::string arabic = DesktopId("\xd9\x84\xd8\xb9\xd8\xa8\xd8\xa9", "x");
  EXPECT_EQ(arabic.rfind("quarnel-", 0), 0u);
  // The prefix takes 8 characters and the hash the other 8.
  EXPECT_EQ(arabic.size(), 16u);
  // Another executable gives the same id, so the hash depends on the shortcut name alone.
  EXPECT_EQ(arabic, DesktopId("\xd9\x84\xd8\xb9\xd8\xa8\xd8\xa9", "y"));
  EXPECT_NE(arabic, DesktopId("\xd9\x84\xd8\xb9", "x"));
}

TEST_F(DesktopShortcutTest, MenuEntryCarriesCategoryWindowClassAndThemeIcon) {
  // The icon is a theme name here, not a path; it matches the id under which InstallThemeIcon
  // stores the file.
  const DesktopEntry entry{"Quarnel Online", "/opt/q/launcher", "/opt/q/",       "Play Quarnel",
                           "Quarnel-Online", "Game;",           "Quarnel-Online"};
  // The applications folder is made when missing; the file is named by the
  // id, the menu shows the name.
  ASSERT_EQ(WriteMenuEntry(ApplicationsFolder(dirs), "Quarnel-Online", entry),
            ShortcutResult::Written);
  const fs::path file = home / ".local" / "share" / "applications" / "Quarnel-Online.desktop";
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  const auto keys = Keys(text.str());
  EXPECT_EQ(keys.at("Categories"), "Game;");
  EXPECT_EQ(keys.at("StartupWMClass"), "Quarnel-Online");
  EXPECT_EQ(keys.at("Icon"), "Quarnel-Online");
  EXPECT_EQ(keys.at("Name"), "Quarnel Online");
  // An empty folder path must be refused, not created like a missing one.
  EXPECT_EQ(WriteMenuEntry({}, "Quarnel-Online", entry), ShortcutResult::NoDesktop);
  EXPECT_EQ(WriteMenuEntry(ApplicationsFolder(dirs), "../x", entry), ShortcutResult::NoName);

  // Icons go to the user's hicolor theme, one folder per size; an unchanged
  // icon is not rewritten.
  ASSERT_TRUE(InstallThemeIcon(dirs, "Quarnel-Online", 48, "png48"));
  const fs::path icon = home / ".local/share/icons/hicolor/48x48/apps/Quarnel-Online.png";
  EXPECT_EQ(TestFilesRead(icon), "png48");
  const auto written = fs::last_write_time(icon);
  ASSERT_TRUE(InstallThemeIcon(dirs, "Quarnel-Online", 48, "png48"));
  // An equal time shows that the second install left the file alone.
  EXPECT_EQ(fs::last_write_time(icon), written);
  for (auto [id, size] : {std::pair{"../x", 48}, std::pair{"ok", 0}}) {
    EXPECT_FALSE(InstallThemeIcon(dirs, id, size, "png")) << id;
  }
}

TEST_F(DesktopShortcutTest, GLibStartsTheEntryWhateverThePathHolds) {
  // gio launch parses the entry the way GNOME's desktop and menus do.
  if (::access("/usr/bin/gio", X_OK) != 0) GTEST_SKIP() << "gio is not installed";
  // The folder and program names hold characters that mean something to the entry format, the
  // quoting or a shell. "%f" is a field code that a launcher would replace with a file if it were
  // not doubled.
  const fs::path folder = home / "inst 100% \xc3\xbc $HOME \"q\" `t` back\\slash";
  fs::create_directories(folder);
  const fs::path program = folder / "launcher %f";
  // The script records its working folder, its own path and the number of its arguments. HOME is
  // handed to gio below so that the file lands in the temporary home.
  std::ofstream(program)
      << "#!/bin/sh\npwd > \"$HOME/ran\"\nprintf '%s\\n' \"$0\" \"$#\" >> \"$HOME/ran\"\n";
  fs::permissions(program, fs::perms::owner_all);
  const DesktopEntry entry{
      "Q \xc3\xbc %", program.string(), folder.string() + "/", "Play", "", "Game;", "Q"};
  ASSERT_EQ(WriteDesktopEntry(home, entry), ShortcutResult::Written);
  TestPrograms::Child gio({"/usr/bin/gio", "launch", (home / "Q \xc3\xbc %.desktop").string()},
                          {"HOME=" + home.string()});
  EXPECT_EQ(gio.Wait(20000), 0) << gio.Output();
  std::string ran;
  // gio can exit before the program it started has written anything, so this waits up to 100 * 50
  // ms = 5 seconds.
  for (int i = 0; i < 100 && ran.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ran = TestFilesRead(home / "ran");
  }
  // pwd prints the folder without the closing slash that Path carries. The 0 shows that no part of
  // the path was split off or expanded into an argument.
  EXPECT_EQ(ran, folder.string() + "\n" + program.string() + "\n0\n");
}

TEST_F(DesktopShortcutTest, AsksGioToTrustTheShortcut) {
  // A stand-in gio on PATH records what it was asked.
  const fs::path bin = home / "bin";
  fs::create_directories(bin);
  // The "|" after each argument shows where it ends, so "My Game.desktop" can be seen to arrive in
  // one piece.
  std::ofstream(bin / "gio") << "#!/bin/sh\nprintf '%s|' \"$@\" > \"" +
                                    (home / "gio-args").string() + "\"\n";
  fs::permissions(bin / "gio", fs::perms::owner_all);
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", ("relative:" + bin.string() + ":" + oldPath).c_str(), 1);
  const bool started = MarkTrusted(home / "Desktop" / "My Game.desktop");
  ::setenv("PATH", oldPath.c_str(), 1);
  // Checked only after PATH is restored, as a failed ASSERT leaves the test at once and would pass
  // the changed PATH on to later tests.
  ASSERT_TRUE(started);
  std::string args;
  // A true result tells only that gio was started, so its output has to be waited for.
  for (int i = 0; i < 100 && args.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    args = TestFilesRead(home / "gio-args");
  }
  EXPECT_EQ(args,
            "set|" + (home / "Desktop" / "My Game.desktop").string() + "|metadata::trusted|true|");

  ::setenv("PATH", (home / "nothing").c_str(), 1);
  // With no gio in any PATH folder there is nothing to start, and the call must say so.
  EXPECT_FALSE(MarkTrusted(home / "x.desktop"));
  ::setenv("PATH", oldPath.c_str(), 1);
}

}  // namespace

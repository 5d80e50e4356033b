/*
 * Exercises the desktop shortcut functions inside a temporary home folder: finding the desktop,
 * writing the entry, escaping its values, refusing bad names and installing an icon. The fixture
 * passes its paths in a UserDirs, and tests create the desktop folder themselves because its
 * absence is a case of its own. Written entries are read back from disk and split into keys, so
 * the checks do not depend on the order of the lines.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/DesktopShortcut.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

struct DesktopShortcutTest : ::testing::Test {
  // Must stay declared before home, whose initialiser calls tmp.path(); members are initialised in
  // this order.
  TestFiles::TempDir tmp{"shortcut"};
  fs::path home = tmp.path();
  UserDirs dirs;
  void SetUp() override {
    fs::create_directories(home / ".config");
    // The data folder is named but not created, so InstallUserIcon has to make .local/share/icons
    // itself.
    dirs = {home, home / ".config", home / ".local" / "share"};
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // DesktopFolder reads it. A later call replaces the earlier text.
  void UserDirsFile(const std::string& text) { std::ofstream(home / ".config" / "user-dirs.dirs") << text; }

  static std::map<std::string, std::string> Keys(const std::string& text) {
    std::map<std::string, std::string> keys;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      // Splits at the first equals sign, so a value may hold more of them. Lines without one, such
      // as [Desktop Entry], are dropped, and a repeated key keeps its last value.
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

  // ~/Desktop still exists here, so the configured folder has to win over it.
  fs::create_directories(home / "Schreibtisch");
  UserDirsFile("# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  EXPECT_EQ(DesktopFolder(dirs), home / "Schreibtisch");

  fs::create_directories(home / "abs desk");
  UserDirsFile("XDG_DESKTOP_DIR=\"" + (home / "abs desk").string() + "\"\n");
  EXPECT_EQ(DesktopFolder(dirs), home / "abs desk");

  // Configured but missing: no shortcut rather than a made-up folder.
  UserDirsFile("XDG_DESKTOP_DIR=\"$HOME/Gone\"\n");
  EXPECT_FALSE(DesktopFolder(dirs).has_value());
  // The desktop set to the home folder means there is none.
  UserDirsFile("XDG_DESKTOP_DIR=\"$HOME/\"\n");
  EXPECT_FALSE(DesktopFolder(dirs).has_value());

  // Only home is emptied; the configuration folder is still set, and the answer must still be
  // none.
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
  // rfind with position 0 can match only at the start, so the group header has to be the first
  // line.
  EXPECT_EQ(text.str().rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_EQ(keys["Type"], "Application");
  EXPECT_EQ(keys["Name"], "Quarnel");
  // Exec is quoted even for a path without spaces, as the second write below shows, while Path
  // keeps its space unquoted.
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
  // Follow c\d through both steps: quoting turns its one backslash into two, and the value escape
  // turns those into four. A double quote gains one backslash, which the second step doubles.
  const DesktopEntry entry{"N", "/a \"b\"/$HOME/`x`/100%/c\\d", "/w\nExec=evil", "Play", ""};
  const auto keys = Keys(DesktopEntryText(entry));
  // Quotes, $, ` and \ escaped inside the quoted argument, % doubled, then \ escaped again.
  EXPECT_EQ(keys.at("Exec"), "\"/a \\\\\"b\\\\\"/\\\\$HOME/\\\\`x\\\\`/100%%/c\\\\\\\\d\"");
  // A newline cannot start a new key.
  EXPECT_EQ(keys.at("Path"), "/w\\nExec=evil");
  // An empty icon leaves the key out instead of writing an empty value.
  EXPECT_EQ(keys.count("Icon"), 0u);
}

TEST_F(DesktopShortcutTest, RefusesNamesThatLeaveTheFolder) {
  fs::create_directories(home / "Desktop");
  for (const char* name : {"", ".", "..", "../evil", "a/b"}) {
    const DesktopEntry entry{name, "/x", "/", "Play Quarnel", ""};
    EXPECT_EQ(WriteDesktopEntry(home / "Desktop", entry), ShortcutResult::NoName) << name;
  }
  // The name is fine here, so the missing folder alone decides the result; it is not created on
  // demand.
  EXPECT_EQ(WriteDesktopEntry(home / "NoDesktop", {"Q", "/x", "/", "c", ""}),
            ShortcutResult::NoDesktop);
  EXPECT_TRUE(fs::is_empty(home / "Desktop"));
  // This is where "../evil" would land if it were simply joined to the desktop folder.
  EXPECT_FALSE(fs::exists(home / "evil.desktop"));
}

TEST_F(DesktopShortcutTest, InstallsTheIconWithTheUsersIcons) {
  // The hex escape ends at P, which is no hex digit, so the first byte is 0x89. The bytes are no
  // real image and must come back unchanged.
  const fs::path icon = InstallUserIcon(dirs, "Quarnel", "\x89PNG-bytes");
  ASSERT_EQ(icon, home / ".local" / "share" / "icons" / "Quarnel.png");
  std::ifstream in(icon, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes, "\x89PNG-bytes");
  // A refused name is reported as an empty path.
  EXPECT_TRUE(InstallUserIcon(dirs, "../x", "png").empty());
}

}  // namespace

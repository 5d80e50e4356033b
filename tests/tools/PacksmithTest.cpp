#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "packsmith/Packsmith.h"
#include "packsmith/StringTable.h"
#include "platform/PngPackFormat.h"
#include "platform/TextIds.h"
#include "session/LanguageTexts.h"
#include "session/Status.h"
#include "tools/PacksmithTestSupport.h"

namespace {

namespace fs = std::filesystem;
using packsmith::ParseStringTable;

using TestFiles::ReadFile;
using TestFiles::WriteFile;

// Entries 0 and 100 both name "Font", the resource that Minimal() stores, so the strings command
// accepts this table. Entry 2 ends in a space that must survive, and 101 is UTF-8 for U+0641
// U+062D U+0635.
const std::string kStrings =
    "# test table\n"
    "0 \"Font|Face\"\n"
    "1 \"Checking files\"\n"
    "2 \"Checking \"\n"
    "100 \"Font|Face\"\n"
    "101 \"\xD9\x81\xD8\xAD\xD8\xB5\"\n";

// A stand-in launcher whose resources hold a font.
struct PacksmithTest : PacksmithTesting::PacksmithFixture {
  // The launcher starts with string 0 and the font but no settings, so a test that needs show to
  // succeed must run set first.
  void SetUp() override { MakeLauncher(Minimal()); }

  // A complete set command that succeeds on an intact launcher. Each option is followed directly
  // by its value, which the refusal test relies on when it swaps values. There is no --reserved,
  // so that field ends up empty.
  std::vector<std::string> SetArgs(const fs::path& file) const {
    return {"set",
            file.string(),
            "--base-url",
            "https://updates.example.org/",
            "--game-path",
            "bin\\game.exe",
            "--shortcut-name",
            "Game",
            "--skip-shortcut",
            "0",
            "--backup",
            "1"};
  }

  // Reads the file anew on each call, so the result shows what the last command wrote; a copy kept
  // in a variable does not follow later commands.
  ResourceArchive Archive() const { return ResourceArchive::Read(launcher); }
};

// Text crosses two encodings here: UTF-8 on the command line and in show, UTF-16 in what the
// loader returns. The reserved value lies outside the 16-bit range, so it also covers a surrogate
// pair.
TEST_F(PacksmithTest, SetThenShowRoundTripsNonAsciiAndEmptyFields) {
  ASSERT_EQ(Run({"set", launcher.string(), "--base-url", "http://127.0.0.1:8080/\xD8\xAA/",
                 "--game-path", "\xD9\x84\xD8\xB9\xD8\xA8\xD8\xA9\\game.exe", "--shortcut-name", "",
                 "--skip-shortcut", "1", "--backup", "0", "--reserved", "\xF0\x9F\x98\x80"}),
            0)
      << err;
  ASSERT_EQ(Run({"show", launcher.string()}), 0) << err;
  // The whole output is compared, which fixes the order of the lines too. An empty shortcut name
  // still prints its line, with the space after the colon.
  EXPECT_EQ(out,
            "reserved: \xF0\x9F\x98\x80\n"
            "base-url: http://127.0.0.1:8080/\xD8\xAA/\n"
            "shortcut-name: \n"
            "skip-shortcut: 1\n"
            "backup: 0\n"
            "game-path: \xD9\x84\xD8\xB9\xD8\xA8\xD8\xA9\\game.exe\n");
  // What the launcher's own loader reads from the same bytes.
  const auto load = LoadSettingsResource(Archive(), kSettingsResourceId, 0);
  // Stops here on a failed load, because the lines below dereference the result.
  ASSERT_TRUE(load);
  EXPECT_EQ(load->shortcutName, u"");
  EXPECT_EQ(load->reserved, u"\U0001F600");
  EXPECT_TRUE(load->skipShortcut);
  EXPECT_FALSE(load->backup);

  // A second set replaces the first; the other resources stay.
  ASSERT_EQ(Run(SetArgs(launcher)), 0) << err;
  ASSERT_EQ(Run({"show", launcher.string()}), 0);
  // SetArgs gives no --reserved, so the emoji from the first set must be gone: set writes all
  // fields anew and does not merge with the old ones.
  EXPECT_NE(out.find("reserved: \n"), std::string::npos);
  EXPECT_NE(out.find("base-url: https://updates.example.org/\n"), std::string::npos);
  EXPECT_NE(Archive().Find(ResType::RcData, u"font"), nullptr);
  // String 0, the font and the settings. A second set that added a resource instead of replacing
  // it would make four.
  EXPECT_EQ(Archive().entries().size(), 3u);
}

// The launcher built for Windows is a PE file ("MZ") with the same archive.
TEST_F(PacksmithTest, WindowsLauncherIsChangedLikeTheLinuxOne) {
  // Run's arguments and Archive() both go through this member, so repointing it moves the whole
  // test to the new file; the one from SetUp stays unused beside it.
  launcher = dir / "launcher.exe";
  const std::string exe = "MZ body " + LauncherMark::Bytes();
  // Serialize gets the number of bytes that stand before the archive, so it must be the length of
  // exactly the prefix written here.
  WriteFile(launcher, exe + Minimal().Serialize(exe.size()));
  ASSERT_EQ(Run(SetArgs(launcher)), 0) << err;
  ASSERT_EQ(Run({"show", launcher.string()}), 0) << err;
  EXPECT_NE(out.find("base-url: https://updates.example.org/\n"), std::string::npos) << out;
  // The program bytes in front of the archive must come through unchanged; only what follows them
  // may differ.
  EXPECT_TRUE(ReadFile(launcher).starts_with(exe));
}

TEST_F(PacksmithTest, SetKeepsTheRunBitAndLeavesNoTemporaryFile) {
  // 0750 differs from the 0755 that MakeLauncher sets, so a rewrite that applied a fixed mode
  // would show.
  chmod(launcher.c_str(), 0750);
  ASSERT_EQ(Run(SetArgs(launcher)), 0) << err;
  struct stat st {};
  ASSERT_EQ(stat(launcher.c_str(), &st), 0);
  // The mask 07777 takes in the set-id and sticky bits as well, so none of these may appear
  // either.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  // The launcher must be the only entry in the folder; a leftover temporary file would make it
  // two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// Each refusal names the problem and leaves the file byte for byte as it was.
TEST_F(PacksmithTest, RefusalsLeaveTheFileUntouched) {
  const fs::path text = dir / "notes.txt";
  WriteFile(text, "just some text, not a program");
  const fs::path elf = dir / "other";
  // The literal is split because a hex escape takes in every hex digit that follows, and the E of
  // ELF is one. The octal \177 used elsewhere ends after three digits and needs no split.
  WriteFile(elf,
            "\x7f"
            "ELF another program");
  const fs::path pe = dir / "other.exe";
  // Like the ELF file above, this has the right first bytes but not the launcher's mark, so the
  // file type alone must not be enough.
  WriteFile(pe, "MZ another program");
  const fs::path damaged = dir / "damaged";
  std::string bytes = ReadFile(launcher);
  // The place is counted from the end of the file, so it depends on the layout of the archive's
  // tail and must move if that layout changes.
  bytes[bytes.size() - 20] = '\x7f';  // entry count far beyond the index
  WriteFile(damaged, bytes);
  const fs::path cut = dir / "cut";
  WriteFile(cut, ReadFile(launcher).substr(0, ReadFile(launcher).size() - 1));
  const fs::path noFont = dir / "no-font";
  {
    // String 0 names the font "Font", but no such resource is stored. The refusal must quote the
    // name taken from the string.
    ResourceArchive a;
    a.Put({ResourceKey::Id(ResType::String, 0), EncodeUtf16Le(u"Font|Face")});
    const std::string exe = "\177ELF body " + LauncherMark::Bytes();
    WriteFile(noFont, exe + a.Serialize(exe.size()));
  }
  const fs::path noStrings = dir / "no-strings";
  {
    const std::string exe = "\177ELF body " + LauncherMark::Bytes();
    // An empty archive lacks the font as well, yet the expected message is about string 0, since
    // without it there is no font name to look for.
    WriteFile(noStrings, exe + ResourceArchive().Serialize(exe.size()));
  }

  // Replaces the value after an option that SetArgs already has. Any other option except
  // --reserved would leave the arguments as they were, and the command would then succeed instead
  // of being refused.
  auto with = [&](const std::string& option, const std::string& value) {
    auto args = SetArgs(launcher);
    // Stops one short of the end, so that args[i + 1] is always a valid element.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == option) args[i + 1] = value;
    }
    // SetArgs has no --reserved whose value could be replaced, so the pair is added at the end.
    if (option == "--reserved") args.insert(args.end(), {option, value});
    return args;
  };
  // The message is a part of the expected error text, and also labels the case when a check fails.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The long values are 65536 bytes, one over the limit of 65535. In "\xC3(" the lead byte needs a
  // continuation byte and gets a bracket. Where put would write something that another command
  // looks after, the error must name that command. The last case swaps the two files, so the text
  // file is the target.
  const Case cases[] = {
      {with("--base-url", "https://updates.example.org"), "must end with \"/\""},
      {with("--base-url", ""), "must end with \"/\""},
      {with("--reserved", std::string(65536, 'r')), "at most 65535"},
      {with("--shortcut-name", std::string(65536, 'n')), "shortcut name"},
      {with("--game-path", "..\\game.exe"), "game path"},
      {with("--game-path", "/usr/bin/game"), "game path"},
      {with("--shortcut-name", "bad \xC3("), "not valid UTF-8"},
      {SetArgs(text), "not a launcher"},
      {SetArgs(elf), "not a launcher"},
      {SetArgs(pe), "not a launcher"},
      {SetArgs(damaged), "damaged resource archive"},
      // A launcher cut short by one byte has lost its archive's footer.
      {SetArgs(cut), "resource archive at the end of the file is missing"},
      {{"put", cut.string(), text.string(), "--id", "2"}, "resource archive at the end"},
      {{"show", cut.string()}, "resource archive at the end"},
      {SetArgs(noFont), "not intact: it lacks the font resource \"Font\""},
      {SetArgs(noStrings), "not intact: it lacks string 0"},
      {SetArgs(dir / "missing"), "is not a file"},
      {{"put", launcher.string(), text.string(), "--id", "64832"}, "packsmith set"},
      {{"put", launcher.string(), text.string(), "--type", "string", "--id", "3"},
       "packsmith strings"},
      {{"put", launcher.string(), text.string(), "--type", "bogus", "--id", "3"}, "unknown"},
      {{"put", launcher.string(), text.string()}, "--id or --name"},
      {{"put", launcher.string(), (dir / "missing").string(), "--id", "1"}, "cannot open"},
      {{"put", text.string(), launcher.string(), "--id", "2"}, "not a launcher"},
  };
  const std::string before = ReadFile(launcher);
  // The text file is the target of two cases, so it needs a snapshot of its own.
  const std::string textBefore = ReadFile(text);
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.args), 1) << c.message;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // Compared after each case, even when the target is another file, so the case that changed the
    // launcher is the one reported.
    EXPECT_EQ(ReadFile(launcher), before) << c.message;
  }
  EXPECT_EQ(ReadFile(text), textBefore);
  EXPECT_EQ(ReadFile(damaged), bytes);
  EXPECT_EQ(ReadFile(cut).size(), before.size() - 1);
  // The launcher and the seven files made above. The path "missing" must not have been created,
  // and no temporary file may remain.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 8);
  // Malformed command lines are refused by the parser, also without a write.
  EXPECT_NE(Run(with("--backup", "2")), 0);
  // The base URL ends with a slash as required; what is wrong is that the other options are
  // absent. Only a nonzero code is asked for, while the refusals above must return exactly 1.
  EXPECT_NE(Run({"set", launcher.string(), "--base-url", "x/"}), 0);
  EXPECT_NE(Run({}), 0);
  EXPECT_EQ(ReadFile(launcher), before);
}

// Each command runs twice on a read-only launcher: first it must refuse and change nothing, then
// with --force it must succeed and leave the file read-only again.
TEST_F(PacksmithTest, ReadOnlyLauncherNeedsForceAndKeepsItsMode) {
  const fs::path table = dir / "strings.txt";
  WriteFile(table, kStrings);
  const fs::path bytes = dir / "bytes";
  WriteFile(bytes, "resource bytes");
  std::vector<std::string> set = SetArgs(launcher);
  const std::vector<std::string> commands[] = {
      set,
      {"put", launcher.string(), bytes.string(), "--id", "2"},
      {"strings", launcher.string(), table.string()},
  };
  for (const auto& command : commands) {
    // Set again for each command, so a command that loosened the mode cannot make the next one
    // pass without --force.
    ASSERT_EQ(::chmod(launcher.c_str(), 0444), 0);
    // Taken inside the loop, because the forced run of the previous command has changed the file.
    const std::string before = ReadFile(launcher);
    EXPECT_EQ(Run(command), 1) << command[0];
    EXPECT_NE(err.find("read-only; give --force"), std::string::npos) << err;
    EXPECT_EQ(ReadFile(launcher), before) << command[0];
    std::vector<std::string> forced = command;
    forced.push_back("--force");
    EXPECT_EQ(Run(forced), 0) << command[0] << ": " << err;
    EXPECT_EQ(fs::status(launcher).permissions() & fs::perms::all, fs::perms(0444)) << command[0];
  }
  const auto a = Archive();
  // The forced commands build on one another, so the settings from the first and resource 2 from
  // the second must still be there after the third has replaced the strings.
  EXPECT_NE(a.Find(ResType::RcData, kSettingsResourceId), nullptr);
  EXPECT_EQ(a.Find(ResType::RcData, 2)->data, "resource bytes");
}

TEST_F(PacksmithTest, ChangeThroughALinkKeepsTheLink) {
  const fs::path real = dir / "versions" / "launcher-1.2";
  fs::create_directories(real.parent_path());
  fs::rename(launcher, real);
  // A relative link target is resolved from the folder of the link, so it is
  // "versions/launcher-1.2" and not the full path in real.
  fs::create_symlink(fs::path("versions") / "launcher-1.2", launcher);
  ASSERT_EQ(Run(SetArgs(launcher)), 0) << err;
  EXPECT_TRUE(fs::is_symlink(launcher));
  // The stored target must still be the same relative text; a link made anew with an absolute path
  // would fail here.
  EXPECT_EQ(fs::read_symlink(launcher), fs::path("versions") / "launcher-1.2");
  // status follows links, but real is the file itself: its run bit dates from MakeLauncher and
  // must outlive both the rename and the rewrite.
  EXPECT_NE(fs::status(real).permissions() & fs::perms::owner_exec, fs::perms::none);
  // Reading through the real path shows that the settings went into the file behind the link.
  ASSERT_EQ(Run({"show", real.string()}), 0) << err;
  EXPECT_NE(out.find("game-path: bin\\game.exe"), std::string::npos) << out;
  // No temporary file is left beside the link or the file.
  EXPECT_EQ(std::distance(fs::directory_iterator(real.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(PacksmithTest, ShowWithoutSettingsFails) {
  EXPECT_EQ(Run({"show", launcher.string()}), 1);
  EXPECT_NE(err.find("no settings"), std::string::npos);
  // The refusal goes to the error stream alone; no half-filled list of fields may be printed.
  EXPECT_TRUE(out.empty());
}

TEST_F(PacksmithTest, PutAddsAndReplacesById) {
  // Resource 1 is the image pack, which put checks; the other keys take any bytes.
  const auto packOf = [](const char* text) {
    // The eight-byte PNG signature with plain text behind it. The text makes the two packs differ,
    // so a replacement can be told from the old content.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    png.insert(png.end(), text, text + std::strlen(text));
    const auto bytes = PngPackFormat::Write({{-1, png}});
    return std::string(bytes.begin(), bytes.end());
  };
  const fs::path pack = dir / "pack";
  WriteFile(pack, packOf("first pack"));
  ASSERT_EQ(Run({"put", launcher.string(), pack.string(), "--type", "rcdata", "--id", "1"}), 0)
      << err;
  const std::string second = packOf("second pack");
  WriteFile(pack, second);
  // Without --type the resource goes to rcdata: this run must replace the pack stored just before
  // with the type spelled out.
  ASSERT_EQ(Run({"put", launcher.string(), pack.string(), "--id", "1"}), 0) << err;
  // The same id under another type is a separate key, so this adds an entry and leaves the pack
  // alone.
  ASSERT_EQ(Run({"put", launcher.string(), pack.string(), "--type", "icon", "--id", "1"}), 0)
      << err;
  ASSERT_EQ(Run({"put", launcher.string(), pack.string(), "--name", "FONT"}), 0) << err;
  const auto a = Archive();
  // String 0, the font, the pack and the icon. "FONT" replaced "Font" rather than joining it,
  // because names match without regard to case.
  EXPECT_EQ(a.entries().size(), 4u);
  EXPECT_EQ(a.Find(ResType::RcData, 1)->data, second);
  EXPECT_EQ(a.Find(ResType::Icon, 1)->data, second);
  EXPECT_EQ(a.Find(ResType::RcData, u"font")->data, second);
  ASSERT_EQ(Run({"list", launcher.string()}), 0);
  // The pack and the icon have the same id and size, so the type number is what picks out the
  // right line.
  EXPECT_NE(out.find("type 10 id 1, " + std::to_string(second.size()) + " bytes"),
            std::string::npos)
      << out;
}

TEST_F(PacksmithTest, StringsReplaceTheWholeTableAndNeedTheirFont) {
  const fs::path table = dir / "strings.txt";
  WriteFile(table, kStrings);
  ASSERT_EQ(Run({"strings", launcher.string(), table.string()}), 0) << err;
  // Makes LoadStr read from this launcher. The path is kept for the whole process, so it is set
  // again after the next rewrite and cleared once the reads are done.
  SetOwnExecutablePath(launcher);
  EXPECT_EQ(LoadStr(2), u"Checking ");
  EXPECT_EQ(LoadStr(101), u"\u0641\u062D\u0635");
  // An id that the table lacks reads as an empty text, not as an error.
  EXPECT_EQ(LoadStr(3), u"");

  WriteFile(table, "0 \"Font|Face\"\n5 \"only\"\n");
  ASSERT_EQ(Run({"strings", launcher.string(), table.string()}), 0) << err;
  SetOwnExecutablePath(launcher);
  EXPECT_EQ(LoadStr(1), u"");  // the old entries are gone
  EXPECT_EQ(LoadStr(5), u"only");
  SetOwnExecutablePath({});

  // None of the four tables below may be stored, so one snapshot, compared at the end, covers them
  // all.
  const std::string before = ReadFile(launcher);
  WriteFile(table, "0 \"Other|Face\"\n");
  EXPECT_EQ(Run({"strings", launcher.string(), table.string()}), 1);
  EXPECT_NE(err.find("\"Other\""), std::string::npos) << err;
  // Entry 0 is good here, so the refusal must come from entry 100: the font of the second language
  // block is checked too.
  WriteFile(table, "0 \"Font|Face\"\n100 \"NoSuch|Face\"\n");
  EXPECT_EQ(Run({"strings", launcher.string(), table.string()}), 1);
  WriteFile(table, "1 \"no font entry\"\n");
  EXPECT_EQ(Run({"strings", launcher.string(), table.string()}), 1);
  WriteFile(table, "0 \"Font|Face\"\n0 \"twice\"\n");
  EXPECT_EQ(Run({"strings", launcher.string(), table.string()}), 1);
  EXPECT_NE(err.find("line 2"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(launcher), before);
}

TEST_F(PacksmithTest, AttachDefaultsStoresFontUnderTheEntrysName) {
  const fs::path table = dir / "strings.txt", font = dir / "font.ttf", icon = dir / "icon.png";
  // The part before the bar is the name under which the font gets stored; the part after it plays
  // no role in the lookup below.
  WriteFile(table, "0 \"DejaVuSansBold|DejaVu Sans\"\n1 \"Checking files\"\n");
  WriteFile(font, "ttf bytes");
  // Only the signature is real PNG data, and that is enough for the icon to be accepted.
  WriteFile(icon, "\x89PNG\r\n\x1a\n rest");
  const std::vector<std::string> args = {"attach-defaults", launcher.string(), "--strings",
                                         table.string(),    "--font",          font.string(),
                                         "--icon",          icon.string()};
  ASSERT_EQ(Run(args), 0) << err;
  ASSERT_EQ(Run(args), 0) << err;  // again: replaces, does not duplicate
  const auto a = Archive();
  // The old font stays because its name "Font" differs from the new one, while string 0 has the
  // same key as before and is replaced.
  EXPECT_EQ(a.entries().size(), 5u);  // old font, new font, two strings, icon
  EXPECT_EQ(a.Find(ResType::RcData, u"dejavusansbold")->data, "ttf bytes");
  EXPECT_EQ(a.Find(ResType::Icon, 1)->data, "\x89PNG\r\n\x1a\n rest");

  WriteFile(icon, "GIF89a");
  EXPECT_EQ(Run(args), 1);
  EXPECT_NE(err.find("not a PNG"), std::string::npos);
}

TEST_F(PacksmithTest, EveryCommandHasHelp) {
  for (const char* cmd : {"set", "show", "put", "strings", "list", "attach-defaults", "pack"}) {
    EXPECT_EQ(Run({cmd, "--help"}), 0) << cmd;
    // Help must go to the normal output and name the command it belongs to.
    EXPECT_NE(out.find(std::string("packsmith ") + cmd), std::string::npos) << out;
  }
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_NE(out.find("attach-defaults"), std::string::npos);
}

TEST(PacksmithStringTableTest, ParsesEscapesAndReportsTheBadLine) {
  // One source mixes what the parser has to accept: CRLF line ends, an empty line, leading and
  // trailing blanks, and a tab between id and text.
  const auto t = ParseStringTable(
      "# comment\r\n\r\n  4 \"Downloading \"\r\n7\t\"say \\\"hi\\\" \\\\ \\n\"  \n");
  ASSERT_TRUE(t) << t.message();
  EXPECT_EQ(t->size(), 2u);
  EXPECT_EQ(t->at(4), u"Downloading ");
  EXPECT_EQ(t->at(7), u"say \"hi\" \\ \n");
  // An empty source is a valid table with no entries, not an error.
  EXPECT_TRUE(ParseStringTable("")->empty());

  // Each source is paired with words its error must contain. The first has a good line before the
  // bad one, to show that lines count from 1. In the fifth, the backslash takes away the closing
  // quote. 65536 is one above the largest id.
  const std::pair<std::string, std::string> bad[] = {
      {"1 \"ok\"\nx \"text\"", "line 2"},
      {"1 text", "double quotes"},
      {"1 \"a\"b\"", "\\\""},
      {"1 \"a\\q\"", "unknown escape"},
      {"1 \"a\\\"", "lone backslash"},
      {"65536 \"too big\"", "65535"},
      {"1\"glued\"", "followed by a space"},
      {"1 \"\xC3\"", "UTF-8"},
      {"1 \"a\"\n1 \"b\"", "twice"},
  };
  for (const auto& [source, message] : bad) {
    const auto t = ParseStringTable(source);
    ASSERT_FALSE(t) << source;
    EXPECT_NE(t.message().find(message), std::string::npos) << source << " -> " << t.message();
  }
}

// The shipped table: both language blocks complete, the English texts exact.
TEST(PacksmithStringTableTest, ShippedTableHoldsBothLanguageBlocks) {
  const std::string source = ReadFile(fs::path(LAUNCHER_SOURCE_DIR) / "resources" / "strings.txt");
  const auto t = ParseStringTable(source);
  ASSERT_TRUE(t) << t.message();
  const char16_t* english[] = {u"Checking files",
                               u"Checking ",
                               u"Could not update files",
                               u"Downloading ",
                               u"Extracting ",
                               u"You may start the game",
                               u"All files are up to date",
                               u"Downloading updates list",
                               u"Update Failed",
                               u"Loading..."};
  // Ids start at 1 and the array at 0, so id 1 is compared with english[0] and id 10 with
  // english[9].
  for (uint32_t i = 1; i <= 10; ++i) EXPECT_EQ(t->at(i), english[i - 1]);
  // The texts added since: the retry line and the time left, with their number marks.
  const char16_t* added[] = {u"Connection lost, retrying in %1 s (%2 of %3)", u"%1 s left",
                             u"%1 min left", u"%1 h %2 min left"};
  for (uint32_t i = 11; i <= 14; ++i) EXPECT_EQ(t->at(i), added[i - 11]);
  // A text in the second language has the id of its English one plus 100, so 101 to 116 belong to
  // 1 to 16.
  for (uint32_t i = 101; i <= 116; ++i) EXPECT_FALSE(t->at(i).empty()) << i;
  // The signed-release texts and the server line, the launcher's built-in ones in both
  // languages.
  for (uint32_t i : {15u, 16u, 26u}) {
    EXPECT_EQ(t->at(i), LanguageTexts::BuiltIn(0, static_cast<int>(i))) << i;
    EXPECT_EQ(t->at(100 + i), LanguageTexts::BuiltIn(100, static_cast<int>(i))) << i;
  }
  // The counterparts of 11 to 14. Their wording is free, but each must keep %1, or the number
  // would not be shown.
  for (uint32_t i : {111u, 112u, 113u, 114u}) {
    EXPECT_NE(t->at(i).find(u"%1"), std::u16string::npos) << i;
  }
  EXPECT_NE(t->at(111).find(u"%3"), std::u16string::npos);
  EXPECT_NE(t->at(114).find(u"%2"), std::u16string::npos);
  // English text 4 is a prefix that ends in a space, while this one marks the place of the name
  // with %s.
  EXPECT_EQ(t->at(104), u"\u062A\u062D\u0645\u064A\u0644 %s");
  EXPECT_EQ(t->at(0), t->at(100));
  EXPECT_EQ(packsmith::FontResourceName(t->at(0)), u"DejaVuSansBold");
  // The texts after the first ten: the shipped English is the program's own
  // fallback, and the second block has every one of them.
  for (const TextIds::Entry& e :
       {TextIds::kStartButton, TextIds::kFullCheckButton, TextIds::kAnotherLauncher,
        TextIds::kCloseButton, TextIds::kMinimiseButton, TextIds::kWebsiteButton}) {
    EXPECT_EQ(t->at(e.id), e.fallback) << e.id;
    EXPECT_FALSE(t->at(100 + e.id).empty()) << e.id;
    // A text copied over from the English block without translation would pass the check for
    // emptiness, so it must also differ.
    EXPECT_NE(t->at(100 + e.id), e.fallback) << e.id;
  }
  // Texts added after the status texts: the built-in fallback is the table's English text.
  EXPECT_EQ(t->at(StringId::kNoSpace), StringId::BuiltIn(StringId::kNoSpace));
  EXPECT_NE(t->at(100 + StringId::kNoSpace).find(u"%s"), Text::npos);
  for (uint32_t base : {0u, 100u}) {
    const int id = LanguageTexts::kNewLauncherRejected;
    EXPECT_EQ(t->at(base + id), LanguageTexts::BuiltIn(base, id)) << base;
    EXPECT_NE(t->at(base + id).find(u"(%s)"), Text::npos) << base;
  }
  // 28 texts in each of two blocks make 56. Adding a text to the table means changing this number.
  EXPECT_EQ(t->size(), 56u);  // texts 0 to 27 in both languages
}

}  // namespace

/*
 * Runs whole publishes on a real folder tree and checks what is left in the release: which files
 * were compressed again, reused or removed, and what the manifest says. Each test fills a game
 * folder, publishes at a clock time it chooses, and compares the report with the files on disk.
 * Several tests publish twice or more, because reuse, removal and timestamps depend on the release
 * the previous run left behind. The refusal tests check that a failed run leaves files.xml alone,
 * or does not create it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "publish/Publisher.h"
#include "publish/Release.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;
using namespace Publish;
using TestFiles::ReadFile;

namespace {

// Game and release are sibling folders under base_, whose name holds the process id and the test
// name, so tests running side by side do not meet. Rules and decoy files also go in base_, outside
// both.
class PublishRun : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() /
            ("publish-run-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    fs::create_directories(game());
  }
  void TearDown() override { RemoveAll(base_); }
  // rm copes with trees deeper than PATH_MAX, which std::filesystem does not.
  static void RemoveAll(const fs::path& p) {
    // The path is put in single quotes for the shell, so it must not contain one itself.
    EXPECT_EQ(std::system(("rm -rf '" + p.string() + "'").c_str()), 0);
  }

  fs::path game() const { return base_ / "game"; }
  fs::path release() const { return base_ / "release"; }

  void Write(const fs::path& rel, const std::string& content) {
    fs::create_directories((game() / rel).parent_path());
    std::ofstream(game() / rel, std::ios::binary) << content;
  }
  // A path of `depth` folders of 240 bytes each: past PATH_MAX once the game
  // folder is put in front, so it is made one folder at a time.
  void WriteDeep(int depth, const char* name) {
    // Every call names one segment relative to an open folder, so no path handed to the system
    // gets too long. With 17 folders the segments and their slashes alone come to 17 * 241 = 4,097
    // bytes.
    int dir = ::open(game().c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth; ++i) {
      std::string segment(240, 'd');
      ::mkdirat(dir, segment.c_str(), 0755);
      // Opened through the parent's descriptor, which therefore can be closed only afterwards.
      int next = ::openat(dir, segment.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(dir);
      dir = next;
    }
    int fd = ::openat(dir, name, O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ::close(dir);
  }
  // Publishes with a clock that stands still at `now`, so tests can tell the timestamp beforehand.
  // A rules file is used only if the test has put one at base_/rules.
  Report PublishAt(double now) {
    Options o;
    o.gameDir = game();
    o.releaseDir = release();
    o.jobs = 2;
    o.clock = [now] { return now; };
    if (fs::exists(base_ / "rules")) o.rulesFile = base_ / "rules";
    return Publish::Run(o);
  }

  fs::path base_;
};

}  // namespace

TEST_F(PublishRun, ReusesUnchangedFilesAndRemovesGoneOnesAfterTheManifest) {
  Write("keep.txt", std::string(5000, 'k'));
  Write("dir/change.txt", "first");
  Write("dir/gone.txt", "bye");
  Report first = PublishAt(2000.0);
  ASSERT_TRUE(first.ok) << (first.errors.empty() ? "" : first.errors[0]);
  EXPECT_EQ(first.compressed.size(), 3u);
  // With no earlier release to pass, the timestamp is the clock's value unchanged.
  EXPECT_EQ(BitsDouble(first.timestamp), 2000.0);

  Write("dir/change.txt", "second, longer");
  fs::remove(game() / "dir/gone.txt");
  // The clock went back: the new release must still be newer.
  Report second = PublishAt(1000.0);
  ASSERT_TRUE(second.ok);
  // Reports name files as the manifest does, with backslashes.
  EXPECT_EQ(second.compressed, std::vector<std::string>{"dir\\change.txt"});
  EXPECT_EQ(second.reused, 1u);
  EXPECT_EQ(second.removed, 1u);
  EXPECT_GT(BitsDouble(second.timestamp), 2000.0);
  EXPECT_FALSE(fs::exists(release() / "dir/gone.txt.bz2"));
  std::string manifest = ReadFile(release() / "files.xml");
  EXPECT_EQ(manifest.find("gone"), std::string::npos);
  EXPECT_NE(manifest.find(TimestampHex(second.timestamp)), std::string::npos);
  // Every entry gives its own size, the reused one (from the cache) too.
  EXPECT_NE(manifest.find("path=\"keep.txt\""), std::string::npos);
  EXPECT_NE(manifest.find("rawsize=\"5000\""), std::string::npos) << manifest;
  // The new content "second, longer" is 14 bytes.
  EXPECT_NE(manifest.find("rawsize=\"14\""), std::string::npos) << manifest;

  // A damaged .bz2 in the release is made again even though its source did not change.
  std::ofstream(release() / "keep.txt.bz2", std::ios::binary) << "damaged";
  // The 7 bytes of "damaged" cannot be the size the cache remembers, as even an empty bzip2 stream
  // takes 14. The other file is still reused, so only keep.txt is compressed.
  Report third = PublishAt(3000.0);
  ASSERT_TRUE(third.ok);
  EXPECT_EQ(third.compressed, std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(ReadFile(release() / "keep.txt.bz2").substr(0, 3), "BZh");
}

// Old names come from the previous files.xml; only those a publish could have
// written are removed, so a name that climbs out of the release folder stays
// where it is even when it separates its folders with "/".
TEST_F(PublishRun, StaleNamesOutsideTheReleaseAreNotRemoved) {
  Write("dir/in.txt", "in");
  ASSERT_TRUE(PublishAt(1000.0).ok);
  fs::create_directories(base_ / "outside");
  for (const char* name : {"one", "two", "three"})
    std::ofstream(base_ / "outside" / (std::string(name) + ".bz2")) << "s";
  std::string manifest = ReadFile(release() / "files.xml");
  const std::string hash(32, '0');
  // Seen from the release folder, each path goes into dir, up two levels and into outside, where
  // the file with .bz2 added exists. The three spell the separators as all "/", all "\" and mixed.
  for (const char* path :
       {"dir/../../outside/one", "dir\\..\\..\\outside\\two", "dir\\../../outside/three"}) {
    // The last "</" is the root's closing tag, so the entries land inside the root after the real
    // ones.
    manifest.insert(manifest.rfind("</"),
                    "<file path=\"" + std::string(path) + "\" hash=\"" + hash + "\" size=\"1\"/>");
  }
  std::ofstream(release() / "files.xml", std::ios::binary) << manifest;
  Write("dir/gone.txt", "so that a second publish has work");
  Report second = PublishAt(2000.0);
  // Such names are passed over; they do not make the publish fail.
  ASSERT_TRUE(second.ok) << (second.errors.empty() ? "" : second.errors[0]);
  for (const char* name : {"one", "two", "three"})
    EXPECT_TRUE(fs::exists(base_ / "outside" / (std::string(name) + ".bz2"))) << name;
  EXPECT_TRUE(fs::exists(release() / "dir/in.txt.bz2"));
}

TEST_F(PublishRun, RefusesBadNamesAndLeavesTheReleaseAsItWas) {
  Write("good.txt", "good");
  ASSERT_TRUE(PublishAt(1000.0).ok);
  const std::string manifest = ReadFile(release() / "files.xml");

  fs::create_directories(base_ / "outside");
  // The target really exists, so the links below are refused for where they lead and not for being
  // broken.
  std::ofstream(base_ / "outside/secret") << "s";
  // `shown` is what the first error must contain. A byte that is not valid UTF-8 appears there as
  // text, \xFF, not as the raw byte.
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string shown;
  } cases[] = {
      {"invalid UTF-8", [&] { Write("bad\xFF.txt", "x"); }, "bad\\xFF.txt"},
      {"backslash", [&] { Write("back\\slash.txt", "x"); }, "back\\slash.txt"},
      {"link outside", [&] { fs::create_symlink(base_ / "outside/secret", game() / "link"); },
       "link"},
      {"folder link outside",
       [&] { fs::create_directory_symlink(base_ / "outside", game() / "dirlink"); }, "dirlink"},
      {"too long", [&] { WriteDeep(17, "f"); }, std::string(240, 'd')},
      {"the launcher's lock file", [&] { Write(".quarnel-launcher.lock", "x"); },
       ".quarnel-launcher.lock\": the launcher keeps this name for itself"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty game folder, so the first error can only come from its own
    // bad name.
    RemoveAll(game());
    fs::create_directories(game());
    // The good file differs from the published one, so a run that went ahead in spite of the
    // refusal would change the manifest.
    Write("good.txt", "changed");
    c.make();
    Report r = PublishAt(5000.0);
    ASSERT_FALSE(r.ok);
    ASSERT_FALSE(r.errors.empty());
    EXPECT_NE(r.errors[0].find(c.shown), std::string::npos) << r.errors[0];
    EXPECT_EQ(ReadFile(release() / "files.xml"), manifest);
    // Temporary files carry ".tmp-" in their names; a refused run may not leave one behind.
    for (const auto& entry : fs::recursive_directory_iterator(release()))
      EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
  }
}

TEST_F(PublishRun, ExcludedNamesAreNeitherPublishedNorRefused) {
  Write("game.bin", "g");
  // This name would be refused as invalid UTF-8, so the publish passes only if the exclude rule is
  // applied before names are checked.
  Write("logs/junk\xFF.log", "x");
  Write("notes.tmp", "x");
  std::ofstream(base_ / "rules") << "exclude logs\nexclude *.tmp\n";
  Report r = PublishAt(1000.0);
  ASSERT_TRUE(r.ok) << (r.errors.empty() ? "" : r.errors[0]);
  EXPECT_EQ(r.files, 1u);
  EXPECT_FALSE(fs::exists(release() / "notes.tmp.bz2"));
}

TEST_F(PublishRun, RefusesWhileAnotherPublishHoldsTheRelease) {
  Write("a.txt", "a");
  fs::create_directories(release());
  // An flock lock belongs to the open file, not to the process. A publish in this same process
  // that opens the folder again is therefore blocked as another process would be.
  int held = ::open(release().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // The publish must give up at once: waiting for the lock would hang here, since this thread
  // holds it.
  Report blocked = PublishAt(1000.0);
  EXPECT_FALSE(blocked.ok);
  ASSERT_FALSE(blocked.errors.empty());
  EXPECT_NE(blocked.errors[0].find("another publish"), std::string::npos);
  EXPECT_FALSE(fs::exists(release() / "files.xml"));
  ::close(held);
  // Closing the only descriptor dropped the lock, so the same call now succeeds.
  EXPECT_TRUE(PublishAt(1000.0).ok);
}

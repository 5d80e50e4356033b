#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "bzip/Crc32c.h"
#include "platform/MessageBox.h"
#include "platform/Thread.h"
#include "session/Checker.h"
#include "session/SelfUpdate.h"
#include "session/SessionTestSupport.h"

namespace {
using namespace SessionTest;

TEST(SessionChecker, FileMd5OfFilesAndMissingFile) {
  TempDir dir;
  RecordingPresenter boxes;
  ScopedPresenter scope(&boxes);
  const std::string big = RandomBytes(65536 * 3 + 17, 5);
  WriteFile(dir.path() / "big", big);
  WriteFile(dir.path() / "empty", "");
  Digest d{};
  ASSERT_TRUE(FileMd5(dir.path() / "big", d));
  EXPECT_EQ(d, Md5Of(big));
  ASSERT_TRUE(FileMd5(dir.path() / "empty", d));
  EXPECT_EQ(SelfUpdate::DigestText(d), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_FALSE(FileMd5(dir.path() / "nope", d));
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].caption, TextCodec::Ascii(std::to_string(ENOENT)));
  EXPECT_EQ(boxes.Boxes()[0].icon, MsgIcon::None);
}

// The pool runs on a session-like thread while the test thread pumps the main loop.
struct SessionPool : ::testing::Test {
  PumpLoop loop;
  TempDir dir;
  FakeBar bar;
  void SetUp() override { SetMainLoop(&loop); }
  void TearDown() override { SetMainLoop(nullptr); }

  // The entries left to download, as the check leaves them.
  WorkList Checked(WorkList list, bool fullCheck, int workers) {
    WorkListOps::PartitionCritical(list);
    WorkListOps::AppendSentinel(list);
    std::atomic<bool> done{false};
    std::thread session([&] {
      Checker::RunPool(list, fullCheck, &bar, dir.path(), workers);
      done = true;
      loop.Wake();
    });
    loop.RunUntil([&] { return done.load(); });
    session.join();
    WorkListOps::CloseWorkList(list);
    return list;
  }

  std::vector<std::string> Run(WorkList list, bool fullCheck, int workers) {
    list = Checked(std::move(list), fullCheck, workers);
    std::vector<std::string> left;
    for (const File& f : list) {
      if (!f.path.empty()) left.push_back(TextCodec::Utf8(f.path));
    }
    return left;
  }
};

TEST_F(SessionPool, DecidesWhatToDownload) {
  WriteFile(dir.path() / "same", "same");
  WriteFile(dir.path() / "differs", "local");
  WriteFile(dir.path() / "crit_same", "c");
  WriteFile(dir.path() / "crit_differs", "local");
  WriteFile(dir.path() / "once_differs", "local");
  WriteFile(dir.path() / "sub" / "x", "x");
  std::filesystem::create_directories(dir.path() / "is_dir");
  // Links are followed; a FIFO is no file and must not hold a worker in open().
  std::filesystem::create_symlink(dir.path() / "crit_same", dir.path() / "crit_link");
  std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "crit_dangling");
  ASSERT_EQ(::mkfifo((dir.path() / "crit_fifo").c_str(), 0600), 0);
  // One with a writer and the listed bytes waiting in it: still no file, and
  // nothing is taken out of it.
  ASSERT_EQ(::mkfifo((dir.path() / "crit_fed_fifo").c_str(), 0600), 0);
  const int feeder = ::open((dir.path() / "crit_fed_fifo").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(feeder, 0);
  ASSERT_EQ(::write(feeder, "f", 1), 1);
  const WorkList list = {Entry("same", "same"),
                         Entry("differs", "server"),
                         Entry("crit_same", "c", true),
                         Entry("crit_differs", "server", true),
                         Entry("once_differs", "server", false, true),
                         Entry("once_missing", "server", false, true),
                         Entry("missing", "m"),
                         Entry("sub\\x", "x"),
                         Entry("is_dir", "d"),
                         Entry("crit_link", "c", true),
                         Entry("crit_dangling", "c", true),
                         Entry("crit_fifo", "f", true),
                         Entry("crit_fed_fifo", "f", true)};
  for (int workers : {1, 2, 7}) {
    auto quick = Run(list, false, workers);
    std::sort(quick.begin(), quick.end());
    EXPECT_EQ(quick, (std::vector<std::string>{"crit_dangling", "crit_differs", "crit_fed_fifo",
                                               "crit_fifo", "is_dir", "missing", "once_missing"}));
    auto full = Run(list, true, workers);
    std::sort(full.begin(), full.end());
    EXPECT_EQ(full, (std::vector<std::string>{"crit_dangling", "crit_differs", "crit_fed_fifo",
                                              "crit_fifo", "differs", "is_dir", "missing",
                                              "once_missing"}));
  }
  char fed = 0;
  EXPECT_EQ(::read(feeder, &fed, 1), 1);
  EXPECT_EQ(fed, 'f');
  ::close(feeder);
  EXPECT_GT(bar.positionCalls, 0);
  EXPECT_LE(bar.Position(), static_cast<int64_t>(list.size()));
}

TEST_F(SessionPool, EmptyListAndMoreWorkersThanEntries) {
  EXPECT_TRUE(Run({}, true, 4).empty());
  WriteFile(dir.path() / "a", "a");
  EXPECT_TRUE(Run({Entry("a", "a")}, true, 8).empty());
}

// Files are found through their folders however the list mixes them: runs
// that touch more folders than a worker keeps open, a return to a folder
// left before, a folder reached through a link, one that is missing or is
// a file, either separator, names in Unicode.
TEST_F(SessionPool, FilesAreFoundThroughTheirFolders) {
  WorkList list;
  std::vector<std::string> differing;
  // A folder for each of 40 files in a row, then files of the root between
  // those of other folders.
  for (int i = 0; i < 40; ++i) {
    const std::string folder = "f" + std::to_string(i);
    WriteFile(dir.path() / folder / "x", folder);
    list.push_back(Entry(folder + "\\x", i % 7 == 3 ? "other" : folder));
    if (i % 7 == 3) differing.push_back(folder + "\\x");
  }
  for (int i = 0; i < 20; ++i) {
    WriteFile(dir.path() / ("r" + std::to_string(i)), "root");
    list.push_back(Entry("r" + std::to_string(i), "root"));
    WriteFile(dir.path() / ("g" + std::to_string(i)) / "x", "g");
    list.push_back(Entry("g" + std::to_string(i) + "\\x", "g"));
  }
  WriteFile(dir.path() / "f0" / "y", "y");
  WriteFile(dir.path() / "sub" / "deep" / "z", "z");
  WriteFile(dir.path() / "afile", "a");
  WriteFile(dir.path() / u8"d\u00e9" / u8"\u00fc \u0645", "u");
  std::filesystem::create_directory_symlink(dir.path() / "f1", dir.path() / "linked");
  for (const File& entry :
       {Entry("f0\\y", "y"), Entry("sub/deep\\z", "z"), Entry("linked\\x", "f1"),
        Entry("nofolder\\x", "x"), Entry("afile\\x", "x"),
        File{false, false, u"d\u00e9\\\u00fc \u0645", Md5Of("u"), 1}}) {
    list.push_back(entry);
  }
  const std::vector<std::string> missing = {"afile\\x", "nofolder\\x"};
  for (const int workers : {1, 2}) {
    std::vector<std::string> quick = Run(list, false, workers);
    std::sort(quick.begin(), quick.end());
    EXPECT_EQ(quick, missing) << workers << " workers";
    std::vector<std::string> full = Run(list, true, workers);
    std::vector<std::string> expected = missing;
    expected.insert(expected.end(), differing.begin(), differing.end());
    std::sort(full.begin(), full.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(full, expected) << workers << " workers";
  }
}

// Thousands of small files in folders of a few hundred, as a game ships them,
// written and listed with their digests and, as download sizes, half their
// sizes (compressed). Sizes around one read of the checker come first.
struct ManyFiles {
  WorkList list;
  std::vector<std::string> contents;
  ManyFiles(const std::filesystem::path& root, size_t count) {
    const size_t edges[] = {0, 1, 65535, 65536, 65537, 131071, 131072, 131073, 262144};
    for (size_t i = 0; i < count; ++i) {
      const size_t size = i < std::size(edges) ? edges[i] : 1 + (i * 7919) % 6000;
      const std::string name = "d" + std::to_string(i / 400) + "\\f" + std::to_string(i);
      contents.push_back(RandomBytes(size, static_cast<unsigned>(i)));
      WriteFile(root / ("d" + std::to_string(i / 400)) / ("f" + std::to_string(i)),
                contents.back());
      list.push_back(File{false, false, TextCodec::FromUtf8Lossy(name), Md5Of(contents.back()),
                          static_cast<int64_t>(size / 2)});
    }
  }
  std::filesystem::path Local(const std::filesystem::path& root, size_t i) const {
    return root / ("d" + std::to_string(i / 400)) / ("f" + std::to_string(i));
  }
  std::string Name(size_t i) const { return TextCodec::Utf8(list[i].path); }
};

// One changed byte in one of thousands of files is found, wherever the file
// sits in the list and whatever its size against the reads (its first, middle
// or last byte).
TEST_F(SessionPool, FullCheckFindsOneChangedByteAmongThousands) {
  const ManyFiles files(dir.path(), 3000);
  EXPECT_TRUE(Run(files.list, true, 2).empty());
  for (const size_t victim : {1, 3, 4, 5, 6, 7, 8, 1777, 2999}) {
    for (const bool last : {false, true}) {
      std::string changed = files.contents[victim];
      const size_t at = last ? changed.size() - 1 : changed.size() / 2;
      changed[at] = static_cast<char>(changed[at] ^ 0x20);
      WriteFile(files.Local(dir.path(), victim), changed);
      const int workers = 1 + static_cast<int>(victim % 3);
      EXPECT_EQ(Run(files.list, true, workers), std::vector<std::string>{files.Name(victim)})
          << "file " << victim << " byte " << at << ", " << workers << " workers";
      WriteFile(files.Local(dir.path(), victim), files.contents[victim]);
    }
  }
  // A file one byte longer or shorter than listed differs too.
  WriteFile(files.Local(dir.path(), 5), files.contents[5] + "x");
  WriteFile(files.Local(dir.path(), 1000), files.contents[1000].substr(1));
  EXPECT_EQ(Run(files.list, true, 2), (std::vector<std::string>{files.Name(5), files.Name(1000)}));
}

// An entry listed with size -1 counts as the end of the list wherever it
// sits: the workers stop there, even when it falls inside the run of entries
// one of them would take, and every entry after it is left to download.
TEST_F(SessionPool, EntryOfSizeMinusOneEndsTheCheck) {
  ManyFiles files(dir.path(), 300);
  for (const size_t stop : {0, 1, 63, 64, 65, 150, 299}) {
    WorkList list = files.list;
    list[stop].size = WorkListOps::kDoneSize;
    std::vector<std::string> expected;
    for (size_t i = stop + 1; i < list.size(); ++i) expected.push_back(files.Name(i));
    for (const int workers : {1, 2}) {
      EXPECT_EQ(Run(list, true, workers), expected) << "stop at " << stop;
    }
  }
}

// A big file with a delta index is cut into chunks while it is hashed: when it
// differs, its entry keeps the cut points and CRC-32C of its chunks for the
// delta transfer; when it matches, or has no index, nothing is kept.
TEST_F(SessionPool, KeepsTheChunksOfAChangedFileWithAnIndex) {
  const std::string old = RandomBytes(3'000'000, 21);
  const std::string fresh = old.substr(0, 1'000'000) + "patched" + old.substr(1'000'000);
  WriteFile(dir.path() / "changed.pak", old);
  WriteFile(dir.path() / "same.pak", fresh);
  WriteFile(dir.path() / "plain.pak", old);
  DeltaRef ref;
  ref.path = "x.quarnel-index.bz2";
  ref.size = 100;
  WorkList list = {Entry("changed.pak", fresh), Entry("same.pak", fresh), Entry("plain.pak", fresh),
                   Entry("gone.pak", fresh)};
  for (File& f : list) f.size = 2'000'000;
  list[0].delta = list[1].delta = list[3].delta = ref;

  const auto* bytes = reinterpret_cast<const uint8_t*>(old.data());
  const std::vector<uint64_t> lengths =
      bzip::ChunkLengths(Checker::kDeltaChunkParams, bytes, old.size());
  ASSERT_GT(lengths.size(), 2u);
  for (const bool full : {true, false}) {
    const WorkList left = Checked(list, full, 2);
    std::map<std::string, const File*> byName;
    for (const File& f : left)
      if (!f.path.empty()) byName[TextCodec::Utf8(f.path)] = &f;
    if (!full) {  // not hashed in a quick check: nothing to keep
      EXPECT_EQ(byName.size(), 1u);
      EXPECT_FALSE(byName.at("gone.pak")->oldChunks);
      continue;
    }
    ASSERT_EQ(byName.size(), 3u);
    EXPECT_FALSE(byName.at("plain.pak")->oldChunks);
    EXPECT_FALSE(byName.at("gone.pak")->oldChunks);
    const File& changed = *byName.at("changed.pak");
    ASSERT_TRUE(changed.oldChunks && changed.oldChunkParams);
    EXPECT_EQ(changed.oldChunkParams->average, Checker::kDeltaChunkParams.average);
    ASSERT_EQ(changed.oldChunks->size(), lengths.size());
    uint64_t at = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
      const DeltaPlan::LocalChunk& c = (*changed.oldChunks)[i];
      EXPECT_EQ(c.offset, at);
      EXPECT_EQ(c.length, lengths[i]);
      EXPECT_EQ(c.crc, bzip::Crc32c(0, bytes + at, lengths[i]));
      EXPECT_TRUE(c.crcOnly);
      at += lengths[i];
    }
  }
}

}  // namespace

// The decoder's resume bookkeeping: what it records after a whole block is
// what a later attempt takes up, and only while the files are untouched.
#include <gtest/gtest.h>

#include "session/FileSink.h"
#include "session/ResumeBook.h"
#include "session/SessionTestSupport.h"

namespace {
using namespace SessionTest;
namespace fs = std::filesystem;

constexpr int64_t kBig = WorkListOps::kBigEntrySize + 1;

// One attempt that wrote `kept` as whole blocks into target's part file and
// was cut off there; `written` is what the part file says it holds.
void KeepBlocks(const fs::path& target, const File& entry, const std::string& kept,
                uint64_t written) {
  ResumeBook book;
  EntryDigests digests;
  book.SetResumable(true);
  book.Open(target, entry, true, true, digests);
  ASSERT_FALSE(book.Kept());
  ASSERT_TRUE(digests.Start(entry));
  FileSink sink;
  ASSERT_TRUE(sink.Open(target, false));
  ASSERT_TRUE(digests.Update(kept.data(), kept.size()));
  ASSERT_TRUE(sink.Write(kept.data(), kept.size()));
  book.BlockDone(entry, bzip::Checkpoint{8 * 5000 + 3, kept.size(), 0x1234abcd, 9}, written,
                 digests);
  EXPECT_EQ(book.Recorded(), written == kept.size());
  sink.Keep();
  book.Close();
}

TEST(SessionResumeBook, RecordedBlocksAreTakenUpByTheNextAttempt) {
  TempDir dir;
  const fs::path target = dir.path() / "big.pak";
  const File entry{false, false, u"big.pak", Md5Of("the whole file"), kBig};
  const std::string kept = RandomBytes(200000, 9);
  KeepBlocks(target, entry, kept, kept.size());

  ResumeBook book;
  EntryDigests digests;
  book.SetResumable(true);
  book.Open(target, entry, true, true, digests);
  ASSERT_TRUE(book.Kept());
  EXPECT_EQ(book.Kept()->ByteOffset(), 5000u);
  EXPECT_EQ(book.Kept()->decoded, kept.size());
  EXPECT_EQ(book.Kept()->combinedCrc, 0x1234abcdu);
  // The digests go on from the kept bytes.
  Digest md5{};
  ASSERT_TRUE(digests.PeekMd5(md5));
  EXPECT_EQ(md5, Md5Of(kept));
  const std::optional<Resume::Record> taken = book.TakeKept();
  ASSERT_TRUE(taken);
  EXPECT_FALSE(book.Kept());
}

TEST(SessionResumeBook, AnythingTamperedOrUnrecordedStartsFromZero) {
  const File entry{false, false, u"big.pak", Md5Of("the whole file"), kBig};
  const std::string kept = RandomBytes(100000, 4);
  const struct {
    const char* name;
    void (*tamper)(const fs::path& target);
    uint64_t written;    // what the part file held when its block was recorded
    bool engineResumes;  // the next attempt's engine can go on inside a stream
  } cases[] = {
      {"record edited",
       [](const fs::path& t) {
         std::string text = ReadFile(Resume::RecordFor(t));
         text[text.find("stream ") + 7] = '8';
         WriteFile(Resume::RecordFor(t), text);
       },
       kept.size(), true},
      {"kept byte changed",
       [](const fs::path& t) {
         std::string part = ReadFile(FileSink::TemporaryFor(t));
         part[77] = static_cast<char>(part[77] ^ 1);
         WriteFile(FileSink::TemporaryFor(t), part);
       },
       kept.size(), true},
      {"block not all in the file", [](const fs::path&) {}, kept.size() - 1, true},
      {"engine without resume", [](const fs::path&) {}, kept.size(), false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path target = dir.path() / "big.pak";
    KeepBlocks(target, entry, kept, c.written);
    c.tamper(target);
    ResumeBook book;
    EntryDigests digests;
    book.SetResumable(true);
    book.Open(target, entry, c.engineResumes, true, digests);
    EXPECT_FALSE(book.Kept()) << c.name;
    EXPECT_FALSE(fs::exists(FileSink::TemporaryFor(target))) << c.name;
    EXPECT_FALSE(fs::exists(Resume::RecordFor(target))) << c.name;
  }
}

}  // namespace

// The record that lets a big file's download go on where it stopped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "session/Resume.h"
#include "session/SessionTestSupport.h"

namespace {
using namespace SessionTest;
namespace fs = std::filesystem;

Resume::Record Sample(const std::string& kept) {
  Resume::Record r;
  r.entryHash = Md5Of("the whole file");
  r.entrySize = 12000000;
  r.level = 9;
  r.bitOffset = 8 * 4000000 + 5;
  r.decoded = kept.size();
  r.combinedCrc = 0xdeadbeef;
  r.kept = Md5Of(kept);
  return r;
}

TEST(SessionResume, RecordTextRoundTripsAndRefusesDamage) {
  const Resume::Record r = Sample("kept bytes");
  const std::string text = Resume::Encode(r);
  ASSERT_EQ(Resume::Decode(text), r) << text;
  EXPECT_EQ(r.ByteOffset(), 4000000u);

  // Any changed byte, a cut, an addition or another version: not a record.
  for (size_t at = 0; at < text.size(); ++at) {
    std::string damaged = text;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
    EXPECT_FALSE(Resume::Decode(damaged)) << at;
  }
  EXPECT_FALSE(Resume::Decode(text.substr(0, text.size() - 1)));
  EXPECT_FALSE(Resume::Decode(text + "\n"));
  EXPECT_FALSE(Resume::Decode(""));
  std::string otherVersion = text;
  otherVersion.replace(0, 16, "quarnel-resume 2");
  EXPECT_FALSE(Resume::Decode(otherVersion));

  // Well-formed but impossible: each refused even with a right check line.
  const struct {
    const char* name;
    void (*change)(Resume::Record&);
  } impossible[] = {
      {"level 0", [](Resume::Record& x) { x.level = 0; }},
      {"level 10", [](Resume::Record& x) { x.level = 10; }},
      {"inside the header", [](Resume::Record& x) { x.bitOffset = 31; }},
      {"past the stream", [](Resume::Record& x) { x.bitOffset = 8 * 12000000; }},
      {"no size", [](Resume::Record& x) { x.entrySize = 0; }},
  };
  for (const auto& c : impossible) {
    Resume::Record x = r;
    c.change(x);
    EXPECT_FALSE(Resume::Decode(Resume::Encode(x))) << c.name;
  }
}

TEST(SessionResume, WriteReplacesTheRecordInOneStep) {
  TempDir dir;
  const fs::path target = dir.path() / "big.pak";
  Resume::Record r = Sample("one");
  ASSERT_TRUE(Resume::Write(target, r).ok());
  r.decoded = 3;
  r.kept = Md5Of("two");
  ASSERT_TRUE(Resume::Write(target, r).ok());
  EXPECT_EQ(Resume::Decode(ReadFile(Resume::RecordFor(target))), r);
  // Only the record: no temporary file is left behind.
  std::vector<fs::path> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<fs::path>{"big.pak.quarnel-resume"});

  // A write that cannot finish leaves what was there and says why.
  const fs::path blocked = dir.path() / "blocked";
  fs::create_directories(Resume::RecordFor(blocked) / "inside");
  const Result<void> written = Resume::Write(blocked, r);
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.message().find("blocked.quarnel-resume"), std::string::npos)
      << written.message();
  EXPECT_TRUE(fs::is_directory(Resume::RecordFor(blocked) / "inside"));
  EXPECT_FALSE(Resume::Write(dir.path() / "no such folder" / "x", r).ok());
}

TEST(SessionResume, PrepareTrustsOnlyARecordThatMatchesEntryAndBytes) {
  const std::string kept = RandomBytes(300000, 5);
  const File entry{false, false, u"big.pak", Md5Of("the whole file"), 12000000};
  const struct {
    const char* name;
    std::string part;    // what the part file holds ("-" for none)
    std::string record;  // the record's text ("-" for none)
    File entry;          // the manifest entry now
    bool usable;
  } cases[] = {
      {"matching", kept, Resume::Encode(Sample(kept)), entry, true},
      {"more bytes than recorded are cut", kept + "partial block", Resume::Encode(Sample(kept)),
       entry, true},
      {"no record", kept, "-", entry, false},
      {"no part", "-", Resume::Encode(Sample(kept)), entry, false},
      {"damaged record", kept, Resume::Encode(Sample(kept)).substr(5), entry, false},
      {"other entry digest", kept, Resume::Encode(Sample(kept)),
       File{false, false, u"big.pak", Md5Of("a new release"), 12000000}, false},
      {"other entry size", kept, Resume::Encode(Sample(kept)),
       File{false, false, u"big.pak", Md5Of("the whole file"), 12000001}, false},
      {"kept bytes changed", "X" + kept.substr(1), Resume::Encode(Sample(kept)), entry, false},
      {"too few bytes", kept.substr(0, 1000), Resume::Encode(Sample(kept)), entry, false},
      // A FIFO never holds the session in its open: it counts as no record or no part.
      {"FIFO as the record", kept, "|fifo", entry, false},
      {"FIFO as the part", "|fifo", Resume::Encode(Sample(kept)), entry, false},
  };
  auto place = [](const fs::path& path, const std::string& content) {
    if (content == "-") return;
    if (content == "|fifo") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    } else {
      WriteFile(path, content);
    }
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path target = dir.path() / "big.pak";
    place(Resume::PartFor(target), c.part);
    place(Resume::RecordFor(target), c.record);
    Md5 md5;
    std::string alsoHashed;  // what a second digest was handed
    const std::optional<Resume::Record> r =
        Resume::Prepare(target, c.entry, md5, [&](const char* data, size_t size) {
          alsoHashed.append(data, size);
          return true;
        });
    ASSERT_EQ(r.has_value(), c.usable) << c.name;
    if (c.usable) {
      EXPECT_EQ(ReadFile(Resume::PartFor(target)), kept) << c.name;
      EXPECT_TRUE(alsoHashed == kept) << c.name;
      // The digest goes on from the kept bytes.
      md5.Update("rest", 4);
      Digest d{};
      md5.Final(d);
      EXPECT_EQ(d, Md5Of(kept + "rest")) << c.name;
      EXPECT_TRUE(fs::exists(Resume::RecordFor(target))) << c.name;
    } else {
      // The file starts from zero: nothing of the old attempt is left.
      EXPECT_FALSE(fs::exists(Resume::PartFor(target))) << c.name;
      EXPECT_FALSE(fs::exists(Resume::RecordFor(target))) << c.name;
    }
  }
}

}  // namespace

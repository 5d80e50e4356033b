#include <gtest/gtest.h>

#include "session/Downloads.h"
#include "session/Transfer.h"
#include "support/TempDir.h"

namespace {

TEST(SessionTransfer, SpeedTextBoundaries) {
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {{0, "0 B/s"},          {999, "999 B/s"},      {1000, "1 KB/s"},
                        {999999, "1000 KB/s"}, {1000000, "1.0 MB/s"}, {12345678, "12.3 MB/s"}};
  for (const Case& c : cases) EXPECT_EQ(TextCodec::Utf8(Transfer::SpeedText(c.v)), c.text) << c.v;
}

TEST(SessionTransfer, DownloadMeterTextBoundaries) {
  struct Case {
    int64_t received, total;
    const char* text;
  };
  const Case cases[] = {
      {12400000, 340000000, "12 MB of 340 MB (3%)"},
      {999999999, 1000000000, "1000 MB of 1000 MB (99%)"},
      {1000000000, 1000000000, "1000 MB of 1000 MB (100%)"},
      {1000000001, 2500000000, "1.0 GB of 2.5 GB (40%)"},
      {300, 200, "0 MB of 0 MB (150%)"},  // not capped
      {5, 0, "0 MB of 0 MB (100%)"},      // nothing to measure against
      {0, 0, "0 MB of 0 MB (100%)"},
      {int64_t{6} << 32, int64_t{8} << 32, "25.8 GB of 34.4 GB (75%)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextCodec::Utf8(Transfer::DownloadMeterText(c.received, c.total)), c.text);
  }
}

TEST(SessionTransfer, ManifestMeterText) {
  EXPECT_EQ(TextCodec::Utf8(Transfer::ManifestMeterText(1500000, 2000000)), "1.5 MB of 2.0 MB");
  EXPECT_EQ(TextCodec::Utf8(Transfer::ManifestMeterText(40000, 0)), "0.0 MB of 0.0 MB");
}

TEST(SessionTransfer, ContentLengthHeader) {
  EXPECT_EQ(Transfer::ContentLength("Content-Length: 1234\r\n"), 1234);
  EXPECT_EQ(Transfer::ContentLength("Content-Length:98765432109\r\n"), 98765432109);
  EXPECT_EQ(Transfer::ContentLength("content-length: 12\r\n"), std::nullopt);
  EXPECT_EQ(Transfer::ContentLength("Content-Length: none\r\n"), std::nullopt);
  EXPECT_EQ(Transfer::ContentLength("Content-Type: text/xml\r\n"), std::nullopt);
  // The search stays within the line handed over.
  const std::string buffer = "X-A: 1\r\nContent-Length: 5\r\n";
  EXPECT_EQ(Transfer::ContentLength(std::string_view(buffer).substr(0, 8)), std::nullopt);
}

TEST(SessionTransfer, RequestAddressesAndBatchBodies) {
  const Text base = u"http://host/up/";
  EXPECT_EQ(Downloads::BigEntryUrl(base, u"data\\a b.txt"), "http://host/up/data/a%20b.txt.bz2");
  EXPECT_EQ(Downloads::BigEntryUrl(base, u"maps\\ünï;x.pak"),
            "http://host/up/maps/%C3%BCn%C3%AF%3Bx.pak.bz2");
  EXPECT_EQ(Downloads::BatchBody({u"data\\a.txt", u"b.dat"}), "files=data%5Ca.txt.bz2%3Bb.dat.bz2");
  EXPECT_EQ(Downloads::BatchBody({u"d ir\\ä;b.txt"}), "files=d%20ir%5C%C3%A4%3Bb.txt.bz2");
}

// "\" and "/" both separate folders in a manifest path, so both make folders.
TEST(SessionTransfer, EntryFoldersForEitherSeparator) {
  TestFiles::TempDir root;
  WorkList list;
  for (const char16_t* path : {u"a\\b\\c.txt", u"d/e/f.txt", u"g\\h/i.txt", u"top.txt"}) {
    File entry;
    entry.path = path;
    list.push_back(entry);
  }
  ASSERT_TRUE(Downloads::CreateEntryDirectories(list, root.path()));
  for (const char* folder : {"a", "a/b", "d", "d/e", "g", "g/h"}) {
    EXPECT_TRUE(std::filesystem::is_directory(root.path() / folder)) << folder;
  }
  EXPECT_FALSE(std::filesystem::exists(root.path() / "top.txt"));
}

}  // namespace

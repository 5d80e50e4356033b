/*
 * Checks the texts, header parsing, range judgement, request escaping and batch planning behind
 * downloads, mostly through tables of boundary values. The batch tests build lists with Entries,
 * which ends them with a sentinel, and decode the planned bodies with Unescape to compare names
 * and order. The last two tests work on a temporary folder, where they create entry folders and
 * remove stale partial files.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "session/Downloads.h"
#include "session/Transfer.h"
#include "session/Utf8.h"
#include "support/TempDir.h"

namespace {

TEST(SessionTransfer, SpeedTextBoundaries) {
  struct Case {
    double v;
    const char* text;
  };
  // The unit is chosen from the unrounded value, then the number is rounded. So 999999 is still
  // below the MB limit and reads as 1000 KB/s, while 1000000 becomes 1.0 MB/s with one decimal.
  const Case cases[] = {{0, "0 B/s"},          {999, "999 B/s"},      {1000, "1 KB/s"},
                        {999999, "1000 KB/s"}, {1000000, "1.0 MB/s"}, {12345678, "12.3 MB/s"}};
  for (const Case& c : cases) EXPECT_EQ(TextCodec::Utf8(Transfer::SpeedText(c.v)), c.text) << c.v;
}

TEST(SessionTransfer, DownloadMeterTextBoundaries) {
  struct Case {
    int64_t received, total;
    const char* text;
  };
  // Each side picks its own unit, and GB begins above 1,000,000,000 bytes, so exactly that many
  // still reads 1000 MB. The percentage is cut, not rounded: 999999999 of 1000000000 is 99.9999999
  // percent and shows 99%, so 100% does not appear before the last byte. A total of zero gives
  // 100% instead of a division by zero.
  const Case cases[] = {
      {12400000, 340000000, "12 MB of 340 MB (3%)"},
      {999999999, 1000000000, "1000 MB of 1000 MB (99%)"},
      {1000000000, 1000000000, "1000 MB of 1000 MB (100%)"},
      {1000000001, 2500000000, "1.0 GB of 2.5 GB (40%)"},
      {300, 200, "0 MB of 0 MB (150%)"},  // not capped
      {5, 0, "0 MB of 0 MB (100%)"},      // nothing to measure against
      {0, 0, "0 MB of 0 MB (100%)"},
      {int64_t{6} << 32, int64_t{8} << 32, "25.8 GB of 34.4 GB (75%)"},
      // Huge sizes: no product overflows, the percentage stays uncapped.
      {INT64_MAX, 1, "9223372036.9 GB of 0 MB (922337203685477580700%)"},
      {INT64_MAX / 2, INT64_MAX, "4611686018.4 GB of 9223372036.9 GB (49%)"},
      {INT64_MAX, INT64_MAX, "9223372036.9 GB of 9223372036.9 GB (100%)"},
      {INT64_MAX, INT64_MAX / 2, "9223372036.9 GB of 4611686018.4 GB (200%)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextCodec::Utf8(Transfer::DownloadMeterText(c.received, c.total)), c.text);
  }
}

TEST(SessionTransfer, SizeTextNeverUnderstates) {
  struct Case {
    uint64_t bytes;
    const char* text;
  };
  // Rounding goes up, unlike in the speed text: 1001 bytes are 2 KB and 1000001 bytes are 1.1 MB.
  // The largest value is about 18446744073.71 GB and so must end in .8; adding before dividing
  // could overflow there.
  const Case cases[] = {
      {0, "0 bytes"},      {999, "999 bytes"},     {1000, "1 KB"},
      {1001, "2 KB"},      {999999, "1000 KB"},    {1000000, "1.0 MB"},
      {1000001, "1.1 MB"}, {2500000000, "2.5 GB"}, {UINT64_MAX, "18446744073.8 GB"}};
  for (const Case& c : cases)
    EXPECT_EQ(TextCodec::Utf8(Transfer::SizeText(c.bytes)), c.text) << c.bytes;
}

TEST(SessionTransfer, ManifestMeterText) {
  EXPECT_EQ(TextCodec::Utf8(Transfer::ManifestMeterText(1500000, 2000000)), "1.5 MB of 2.0 MB");
  // 40000 bytes are 0.04 MB and round to 0.0. An unknown total of zero is printed as it is, since
  // this text has no percentage to divide for.
  EXPECT_EQ(TextCodec::Utf8(Transfer::ManifestMeterText(40000, 0)), "0.0 MB of 0.0 MB");
}

TEST(SessionTransfer, ContentLengthHeader) {
  EXPECT_EQ(Transfer::ContentLength("Content-Length: 1234\r\n"), 1234);
  // The blank after the colon is optional, and the value is larger than 32 bits can hold.
  EXPECT_EQ(Transfer::ContentLength("Content-Length:98765432109\r\n"), 98765432109);
  // The name is matched with its exact case, so a lower-case header counts as absent.
  EXPECT_EQ(Transfer::ContentLength("content-length: 12\r\n"), std::nullopt);
  EXPECT_EQ(Transfer::ContentLength("Content-Length: none\r\n"), std::nullopt);
  EXPECT_EQ(Transfer::ContentLength("Content-Type: text/xml\r\n"), std::nullopt);
  // The search stays within the line handed over.
  const std::string buffer = "X-A: 1\r\nContent-Length: 5\r\n";
  // The first 8 bytes are exactly "X-A: 1" with its line end. The matching header follows directly
  // in the same buffer, so a search that ignored the view's length would find 5.
  EXPECT_EQ(Transfer::ContentLength(std::string_view(buffer).substr(0, 8)), std::nullopt);
}

TEST(SessionTransfer, AnswersToARangedRequest) {
  using Transfer::RangeAnswer;
  // The request asks for the bytes from 1000 on. A 206 is usable only if its range starts there,
  // does not end before it starts, and ends below the total or has "*" as the total; a leading
  // blank and a line end are tolerated. For 5000 bytes the last index is 4999, so a total of 4999
  // is refused. A 200 means the whole file, whatever the range header says.
  const struct {
    long status;
    const char* contentRange;
    RangeAnswer expected;
  } cases[] = {
      {206, "bytes 1000-4999/5000", RangeAnswer::kRest},
      {206, " bytes 1000-4999/*\r\n", RangeAnswer::kRest},
      {200, "", RangeAnswer::kWhole},
      {200, "bytes 1000-4999/5000", RangeAnswer::kWhole},
      {416, "bytes */5000", RangeAnswer::kRefused},
      {206, "bytes 1001-4999/5000", RangeAnswer::kRefused},  // another part
      {206, "bytes 0-4999/5000", RangeAnswer::kRefused},
      {206, "", RangeAnswer::kRefused},  // none named
      {206, "bytes 1000-999/5000", RangeAnswer::kRefused},
      {206, "bytes 1000-4999/4999", RangeAnswer::kRefused},
      {206, "bytes 1000-4999", RangeAnswer::kRefused},
      {206, "items 1000-4999/5000", RangeAnswer::kRefused},
      {206, "bytes 1000-4999/5000x", RangeAnswer::kRefused},
      {206, "bytes 99999999999999999999-4999/5000", RangeAnswer::kRefused},
      {503, "", RangeAnswer::kOther},
      {404, "", RangeAnswer::kOther},
      {0, "", RangeAnswer::kOther},  // no answer at all
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Transfer::JudgeRange(c.status, c.contentRange, 1000), c.expected)
        << c.status << " " << c.contentRange;
  }
}

TEST(SessionTransfer, RequestAddressesAndBatchBodies) {
  const std::string base = "http://host/up/";
  // Addresses escape the path segment by segment, so both kinds of separator end up as a plain "/"
  // in the URL.
  const auto big = [&](const Text& path) {
    return Downloads::EntryUrl(base, ToUtf8(path), Downloads::Slashes::kBetweenSegments);
  };
  EXPECT_EQ(big(u"data\\a b.txt"), "http://host/up/data/a%20b.txt.bz2");
  EXPECT_EQ(big(u"maps\\ünï;x.pak"), "http://host/up/maps/%C3%BCn%C3%AF%3Bx.pak.bz2");
  // In a batch body the whole list is one form value, so the backslash inside a name and the ";"
  // between names are both escaped. The names keep the manifest's backslash here, unlike in an
  // address.
  EXPECT_EQ(Downloads::BatchBody({u"data\\a.txt", u"b.dat"}), "files=data%5Ca.txt.bz2%3Bb.dat.bz2");
  EXPECT_EQ(Downloads::BatchBody({u"d ir\\ä;b.txt"}), "files=d%20ir%5C%C3%A4%3Bb.txt.bz2");
}

// Percent-encoded text decoded back.
std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Two more characters must follow the percent sign: for "%41" the check is 2 < 3. A percent
    // sign too near the end is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      // Skips the two digits; the loop's own step skips the percent sign.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

TEST(SessionTransfer, EscapeLeavesOnlyUnreservedBytes) {
  // The bytes are a std::string because one case holds a zero byte and needs its length given. The
  // cases above 0x7f would go wrong if a signed char were widened before it is turned into hex.
  const struct {
    std::string bytes;
    const char* escaped;
  } cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b/c\\d;e", "a%20b%2Fc%5Cd%3Be"},
      {"%+=&?#", "%25%2B%3D%26%3F%23"},
      {std::string("\0\x1f\x7f\x80\xff", 5), "%00%1F%7F%80%FF"},
      {"\xc3\xbc", "%C3%BC"},
  };
  for (const auto& c : cases) EXPECT_EQ(Transfer::Escape(c.bytes), c.escaped) << c.escaped;
  // Every byte value comes back whole.
  std::string all;
  // Goes through all 256 values, so the escaped text contains zero bytes, percent signs and high
  // bytes together.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Unescape(Transfer::Escape(all)), all);
}

// The list one batch body names, decoded back.
std::string Unescaped(const std::string& body) {
  // Skips the six characters of "files=". The caller must pass a body that has that prefix, as
  // substr throws on a shorter text.
  return Unescape(std::string_view(body).substr(6));
}

// Builds count entries named stem0, stem1 and so on, all of one size, and then the sentinel. The
// sentinel's index is therefore count, which is the end that the planner is given.
WorkList Entries(size_t count, const std::string& stem, int64_t size) {
  WorkList list;
  for (size_t i = 0; i < count; ++i) {
    File f;
    f.path = TextCodec::FromUtf8Lossy(stem + std::to_string(i));
    f.size = size;
    list.push_back(f);
  }
  list.push_back(WorkListOps::Sentinel());
  return list;
}

TEST(SessionBatchPlan, BatchesStayWithinTheServersBounds) {
  struct Case {
    const char* what;
    WorkList list;
    std::vector<size_t> counts;  // names per batch
  };
  // Three limits close a batch. Three entries of 8 MiB make 24 MiB, so the third passes 20 MiB,
  // still belongs to the batch, and the fourth starts a new one. In the body case a name with four
  // digits costs 221 bytes, and the first thousand names save 1110 bytes in all: 4749 names need
  // 4749 * 221 - 3 + 6 - 1110 = 1,048,422 bytes, and one more would pass 1,048,576.
  const Case cases[] = {
      {"few small entries: one batch", Entries(3, "a", 100), {3}},
      {"sizes close a batch after the entry that passes 20 MiB",
       Entries(4, "s", 8 * 1048576),
       {3, 1}},
      {"names: 5,000 per batch", Entries(12001, "n", 1), {5000, 5000, 2001}},
      // 70 blanks escape to 210 bytes: about 221 bytes a name with ".bz2" and "%3B".
      {"body: at most 1 MiB", Entries(6000, std::string(70, ' '), 1), {4749, 1251}},
      {"nothing before the sentinel", Entries(0, "x", 1), {}},
  };
  for (const Case& c : cases) {
    // The planner gets the sentinel's index as an exclusive end, so the sentinel's empty path must
    // not reach a body.
    const size_t sentinel = c.list.size() - 1;
    const std::vector<Downloads::Batch> batches = Downloads::PlanBatches(c.list, 0, sentinel);
    std::vector<size_t> counts;
    std::string joined;
    size_t next = 0;
    for (const Downloads::Batch& b : batches) {
      counts.push_back(b.end - b.begin);
      // A batch has to begin where the previous one ended; a gap would leave files out and an
      // overlap would request them twice.
      EXPECT_EQ(b.begin, next) << c.what;
      next = b.end;
      EXPECT_LE(b.body.size(), Downloads::kBatchMaxBody) << c.what;
      EXPECT_EQ(b.body.rfind("files=", 0), 0u) << c.what;
      // The separator between two batches is in neither body, so it is put back here before the
      // comparison.
      joined += (joined.empty() ? "" : ";") + Unescaped(b.body);
    }
    EXPECT_EQ(counts, c.counts) << c.what;
    // The same names in the same order as one unbounded batch would carry.
    std::vector<Text> all;
    for (size_t i = 0; i < sentinel; ++i) all.push_back(c.list[i].path);
    if (!all.empty()) {
      EXPECT_EQ(joined, Unescaped(Downloads::BatchBody(all))) << c.what;
    }
  }
}

TEST(SessionBatchPlan, BodyOfExactlyTheBoundIsOneBatch) {
  // Names "nnn...n" of k bytes: "files=" + n * (k + 4) + (n - 1) * 3 bytes.
  auto list = [](size_t names, size_t nameLength, size_t lastLength) {
    // Sizes of 1 and 1000 names stay far below the limits for data and names, so the body length
    // alone decides where a batch ends.
    WorkList l = Entries(names, "", 1);
    for (size_t i = 0; i < names; ++i) {
      // Replaces the generated name, because its digits would make the length vary with the index.
      l[i].path = Text(i + 1 == names ? lastLength : nameLength, u'n');
    }
    return l;
  };
  // 1000 names of 1041 bytes: 6 + 1000 * 1045 + 999 * 3 = 1,048,003; the last
  // name is grown so the body is exactly 1,048,576 bytes, then one byte more.
  const size_t exact = 1041 + (Downloads::kBatchMaxBody - 1048003);
  const WorkList fits = list(1000, 1041, exact);
  const auto one = Downloads::PlanBatches(fits, 0, fits.size() - 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].body.size(), Downloads::kBatchMaxBody);
  const WorkList over = list(1000, 1041, exact + 1);
  const auto two = Downloads::PlanBatches(over, 0, over.size() - 1);
  ASSERT_EQ(two.size(), 2u);
  // The entry that does not fit is moved whole into the next batch: the first covers 0 to 998 and
  // the second just 999.
  EXPECT_EQ(two[0].end, 999u);
  EXPECT_EQ(two[1].end, 1000u);
}

TEST(SessionBatchPlan, RetryStartsAFreshBatchAtTheGivenEntry) {
  const WorkList list = Entries(10, "r", 5 * 1048576);
  const Downloads::Batch first = Downloads::NextBatch(list, 0, 10);
  EXPECT_EQ(first.end, 5u);  // 25 MiB passes 20 MiB with the fifth
  // The sum of sizes starts again at the given entry. Entries 3 to 7 make 25 MiB, so the batch
  // ends at 8 and does not stop at 5, where the first plan had its border.
  const Downloads::Batch retry = Downloads::NextBatch(list, 3, 10);
  EXPECT_EQ(retry.begin, 3u);
  EXPECT_EQ(retry.end, 8u);
  EXPECT_EQ(Unescaped(retry.body), "r3.bz2;r4.bz2;r5.bz2;r6.bz2;r7.bz2");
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
  // The last segment of a path is the file's name, so creating folders must stop before it.
  // "top.txt" has no folder and leaves nothing behind.
  ASSERT_TRUE(Downloads::CreateEntryDirectories(list, root.path()));
  for (const char* folder : {"a", "a/b", "d", "d/e", "g", "g/h"}) {
    EXPECT_TRUE(std::filesystem::is_directory(root.path() / folder)) << folder;
  }
  EXPECT_FALSE(std::filesystem::exists(root.path() / "top.txt"));
}

// The clean-up after a phase removes partial files and resume records, but
// never a file the list names, whichever separator the list used; ordinary
// names are not even held for the comparison.
TEST(SessionTransfer, StalePartCleanUpKeepsListedFilesNamedLikeParts) {
  TestFiles::TempDir root;
  // One listed part name uses "\" and the other "/", yet both files lie in the same folder on
  // disk. The comparison works only if both forms lead to the same path.
  const std::vector<Text> listed = {u"data\\keep.bin.quarnel-part", u"data/also.quarnel-resume",
                                    u"data\\ordinary.bin", u"readme.txt"};
  for (const char* name : {"keep.bin.quarnel-part", "also.quarnel-resume", "ordinary.bin",
                           "stale.bin.quarnel-part", "stale.bin.quarnel-resume"}) {
    TestFiles::WriteFile(root.path() / "data" / name, "x");
  }
  const std::set<std::filesystem::path> current = Downloads::CurrentFiles(root.path(), listed);
  // Just the two listed names that end like partial files or records are held.
  EXPECT_EQ(current.size(), 2u);
  // The result is the number of files removed, here the two stale ones.
  EXPECT_EQ(Downloads::RemoveStaleParts(root.path(), current), 2u);
  // The first two survive because they are in the set. The third is not in it and survives because
  // its name does not look like a partial file.
  for (const char* name : {"keep.bin.quarnel-part", "also.quarnel-resume", "ordinary.bin"}) {
    EXPECT_TRUE(std::filesystem::exists(root.path() / "data" / name)) << name;
  }
  for (const char* name : {"stale.bin.quarnel-part", "stale.bin.quarnel-resume"}) {
    EXPECT_FALSE(std::filesystem::exists(root.path() / "data" / name)) << name;
  }
}

}  // namespace

// publish as an operator runs it, checked the way the launcher reads a release.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <pugixml.hpp>

#include "OperatorHarness.h"

using namespace OperatorE2E;

namespace {

// Decodes `data` as exactly one bzip2 stream that ends where the data ends.
std::optional<std::string> DecodeOneStream(const std::string& data) {
  // The zeroed struct leaves the allocator hooks null, which makes bzlib use malloc and free.
  bz_stream strm{};
  if (BZ2_bzDecompressInit(&strm, 0, 0) != BZ_OK) return std::nullopt;
  std::string out;
  std::vector<char> buf(1 << 16);
  strm.next_in = const_cast<char*>(data.data());
  strm.avail_in = static_cast<unsigned>(data.size());
  int rc = BZ_OK;
  while (rc == BZ_OK) {
    strm.next_out = buf.data();
    strm.avail_out = static_cast<unsigned>(buf.size());
    rc = BZ2_bzDecompress(&strm);
    // avail_out is what the call left unused, so the difference is the number of bytes it
    // produced.
    out.append(buf.data(), buf.size() - strm.avail_out);
  }
  unsigned left = strm.avail_in;
  BZ2_bzDecompressEnd(&strm);
  // Input left after the end mark is a failure too: of two streams joined together, the first
  // decodes cleanly but leaves the second in `left`.
  if (rc != BZ_STREAM_END || left != 0) return std::nullopt;
  return out;
}

struct Entry {
  std::string element, path, hash;
  long long size = 0;
  bool once = false;
};

// Starts at the second child, because the first one is the release element that carries the
// timestamp. `once` records that the attribute is present, whatever its value.
std::vector<Entry> Entries(const pugi::xml_document& doc) {
  std::vector<Entry> out;
  for (pugi::xml_node n = doc.document_element().first_child().next_sibling(); n;
       n = n.next_sibling())
    out.push_back({n.name(), n.attribute("path").value(), n.attribute("hash").value(),
                   n.attribute("size").as_llong(), !n.attribute("once").empty()});
  return out;
}

// The attribute holds the bit pattern of a double as hex digits. For example 41D0000000000000 has
// exponent 0x41D = 1053, less the bias 1023 is 30, and a zero fraction, so it means 2 to the power
// 30, or 1073741824.
double TimestampOf(const pugi::xml_document& doc) {
  uint64_t bits =
      std::stoull(doc.document_element().first_child().attribute("timestamp").value(), nullptr, 16);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

}  // namespace

TEST(OperatorPublish, ReleaseIsWhatTheLauncherReadsAndOnlyChangesAreRecompressed) {
  TempDir dir("publish");
  fs::path game = dir.path() / "game", release = dir.path() / "release";
  std::map<std::string, std::string> files = {
      {"game.exe", "MZ game"},
      {"data/maps/level 1.map", std::string(100000, 'm')},
      {"data/\xC3\xBC\xC3\xB1\xC3\xAF\xC3\xA7\xC3\xB8"
       "d\xC3\xA9.txt",
       "non-ASCII name"},
      {"data/semi;colon.dat", "semicolon"},
      {"empty.bin", ""},
      {"config/user.cfg", "defaults"},
      {"big/video.bin", RandomBytes(10 * 1024 * 1024 + 4096, 7)},  // over 10 MiB compressed too
  };
  for (const auto& [path, content] : files) WriteFile(game / path, content);
  WriteFile(dir.path() / "launcher", "launcher build 1");
  // The three rules cover three ways to match: an extension (game.exe), a folder with what lies
  // below it (data/maps/level 1.map) and a pattern inside a folder (config/user.cfg).
  WriteFile(dir.path() / "rules",
            "# test rules\ncritical *.exe\ncritical data/maps\nonce config/*.cfg\n");

  std::string out;
  ASSERT_EQ(
      RunProgram({(BinDir() / "publish").string(), game.string(), release.string(), "--rules",
                  (dir.path() / "rules").string(), "--self", (dir.path() / "launcher").string()},
                 &out),
      0)
      << out;

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file((release / "files.xml").c_str()));
  pugi::xml_node first = doc.document_element().first_child();
  std::string stamp = first.attribute("timestamp").value();
  ASSERT_EQ(stamp.size(), 16u);
  double firstStamp = TimestampOf(doc);
  EXPECT_GT(firstStamp, 0.0);
  pugi::xml_node self = first.next_sibling();
  ASSERT_STREQ(self.name(), "self");
  EXPECT_STREQ(self.attribute("path").value(), "launcher");
  EXPECT_EQ(self.attribute("hash").value(), Md5Hex("launcher build 1"));

  std::vector<Entry> entries = Entries(doc);
  ASSERT_EQ(entries.size(), files.size() + 1);  // the self entry and one per file
  std::vector<std::string> paths;
  for (size_t i = 1; i < entries.size(); ++i) paths.push_back(entries[i].path);
  // The order checked is the byte order of the paths as the manifest spells them, with
  // backslashes.
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.path);
    std::string rel = e.path;
    // The manifest separates folders with backslashes, while the release folder on disk uses '/'.
    std::replace(rel.begin(), rel.end(), '\\', '/');
    // files.at throws for a path that was not written above, so an invented entry fails the test.
    std::string source = e.element == "self" ? "launcher build 1" : files.at(rel);
    std::string bz2 = ReadFile(release / (rel + ".bz2"));
    // The size attribute counts the compressed bytes, whereas the hash is taken over the
    // decompressed content.
    EXPECT_EQ(static_cast<long long>(bz2.size()), e.size);
    std::optional<std::string> decoded = DecodeOneStream(bz2);
    ASSERT_TRUE(decoded) << "not exactly one bzip2 stream";
    EXPECT_EQ(Md5Hex(*decoded), e.hash);
    EXPECT_EQ(*decoded, source);
    // rfind with position 0 tests for a prefix without searching the rest of the string.
    bool critical = rel == "game.exe" || rel.rfind("data/maps/", 0) == 0;
    if (e.element != "self") {
      EXPECT_EQ(e.element == "critical", critical);
    }
    EXPECT_EQ(e.once, rel == "config/user.cfg");
  }
  // Random bytes don't shrink under bzip2, so the 10 MiB + 4096 byte source stays above 10 MiB
  // when compressed.
  EXPECT_GT(std::filesystem::file_size(release / "big/video.bin.bz2"), 10u * 1024 * 1024);

  // Second publish: one file changed; only it is compressed again.
  struct stat before {};
  ASSERT_EQ(::stat((release / "big/video.bin.bz2").c_str(), &before), 0);
  WriteFile(game / "data/semi;colon.dat", "semicolon, changed");
  ASSERT_EQ(RunProgram({(BinDir() / "publish").string(), game.string(), release.string(), "--rules",
                        (dir.path() / "rules").string(), "--self",
                        (dir.path() / "launcher").string(), "--verbose"},
                       &out),
            0)
      << out;
  // The manifest has eight entries, seven files and the launcher itself; one changed, which leaves
  // seven.
  EXPECT_NE(out.find("(1 compressed, 7 unchanged"), std::string::npos) << out;
  EXPECT_NE(out.find("compressed data\\semi;colon.dat\n"), std::string::npos) << out;
  struct stat after {};
  ASSERT_EQ(::stat((release / "big/video.bin.bz2").c_str(), &after), 0);
  // A file replaced by a rename would get another inode, and one rewritten in place another
  // modification time. Both must be as before.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  pugi::xml_document second;
  ASSERT_TRUE(second.load_file((release / "files.xml").c_str()));
  // The stamp has to grow strictly, even for two publishes in quick succession.
  EXPECT_GT(TimestampOf(second), firstStamp);
  // A failed decode yields nullopt, which compares unequal to the text and fails here as well.
  EXPECT_EQ(DecodeOneStream(ReadFile(release / "data/semi;colon.dat.bz2")), "semicolon, changed");
}

TEST(OperatorPublish, RefusalsNameTheFileAndRulesErrorsNameTheLine) {
  TempDir dir("publish-refuse");
  fs::path game = dir.path() / "game", release = dir.path() / "release";
  WriteFile(game / "ok.txt", "ok");
  // On Linux a backslash is an ordinary character in a file name, but in the manifest it separates
  // folders, so this name would read as name.txt inside a folder called bad.
  WriteFile(game / "bad\\name.txt", "x");
  std::string out;
  EXPECT_EQ(RunProgram({(BinDir() / "publish").string(), game.string(), release.string()}, &out),
            1);
  EXPECT_NE(out.find("bad\\name.txt"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(release / "files.xml"));

  // With the bad name gone, the rules file is the one remaining cause for a refusal.
  fs::remove(game / "bad\\name.txt");
  WriteFile(dir.path() / "rules", "critical *.txt\nimportant x\n");
  EXPECT_EQ(RunProgram({(BinDir() / "publish").string(), game.string(), release.string(), "--rules",
                        (dir.path() / "rules").string()},
                       &out),
            1);
  EXPECT_NE(out.find("line 2"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(release / "files.xml"));
}

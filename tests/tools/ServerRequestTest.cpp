/*
 * Feeds raw request text to the update server's parsing functions and compares the names, ranges
 * and status codes they return. The parsing tests are mostly tables where a null pointer or a
 * status marks refused input, so a new case is one more row. Two tests go further: one resolves
 * names in a real folder tree with symbolic links, and one runs the launcher's own planned batches
 * through the server's body parser, so a limit changed on one side alone shows up here.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "session/Downloads.h"
#include "update-server/Batch.h"
#include "update-server/Confine.h"
#include "update-server/ReleaseServer.h"
#include "update-server/Request.h"

using namespace UpdateServer;

TEST(ServerConfine, NormaliseNameTable) {
  struct Case {
    // A std::string rather than a char pointer, so the row with an embedded NUL reaches the
    // function with all 3 bytes.
    std::string in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"a.bz2", "a.bz2"},
      {"dir\\sub\\a b.bz2", "dir/sub/a b.bz2"},
      {"../etc/passwd", nullptr},
      {"dir/../../x", nullptr},
      {"..\\x", nullptr},
      {"/etc/passwd", nullptr},
      {"\\\\server\\share", nullptr},
      {"C:\\x.bz2", nullptr},
      {"c:x", nullptr},
      {std::string("a\0b", 3), nullptr},
      {"a//b", nullptr},
      {"./a", nullptr},
      {"", nullptr},
      {"two\nlines.bz2", nullptr},
      {"bad\xFF.bz2", nullptr},  // the launcher never asks for a name that is not UTF-8
      {"d\xC3\xBC.bz2", "d\xC3\xBC.bz2"},
  };
  for (const Case& c : cases) {
    auto got = NormaliseName(c.in);
    if (c.out) {
      // Fatal, because the next line dereferences the optional.
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, c.out);
    } else {
      EXPECT_FALSE(got) << c.in;
    }
  }
}

TEST(ServerConfine, ResolveStaysBelowTheRoot) {
  namespace fs = std::filesystem;
  fs::path base = fs::temp_directory_path() / ("server-confine-" + std::to_string(::getpid()));
  fs::create_directories(base / "root/sub");
  std::ofstream(base / "root/sub/in.bz2") << "x";
  // Lies beside the root, not in it, so a link is the only way from the root to this file.
  std::ofstream(base / "secret.bz2") << "s";
  fs::create_symlink(base / "secret.bz2", base / "root/out.bz2");
  fs::create_symlink(base / "root/sub/in.bz2", base / "root/alias.bz2");
  // A relative target counts from the link's own folder: this one leads to root/sub/in.bz2, while
  // "../secret.bz2" below climbs out of the root.
  fs::create_symlink("sub/in.bz2", base / "root/relative.bz2");
  fs::create_symlink("../secret.bz2", base / "root/up.bz2");
  RootDir root;
  const Result<void> opened = root.Open((base / "root").string());
  ASSERT_TRUE(opened) << opened.message();
  EXPECT_TRUE(root.Resolve("sub/in.bz2"));
  EXPECT_TRUE(root.Resolve("alias.bz2"));  // links that stay inside are fine
  EXPECT_TRUE(root.Resolve("relative.bz2"));
  EXPECT_FALSE(root.Resolve("out.bz2"));  // links leading out are not
  EXPECT_FALSE(root.Resolve("up.bz2"));
  EXPECT_FALSE(root.Resolve("sub"));  // folders are not files
  EXPECT_FALSE(root.Resolve("missing.bz2"));
  fs::remove_all(base);
}

TEST(ServerBatch, ParsesTheLauncherBody) {
  // What the launcher sends for data\a.txt, "x;y z.dat" and ü.dat.
  BatchRequest r =
      ParseBatchBody("files=data%5Ca.txt.bz2%3Bx%3By%20z.dat.bz2%3B%C3%BC.dat.bz2", 100);
  ASSERT_EQ(r.status, 200) << r.message;
  // The decoded body holds three semicolons. Two follow ".bz2" and part the names; the one after
  // "x" does not, so it belongs to its name.
  ASSERT_EQ(r.names.size(), 3u);
  EXPECT_EQ(r.names[0], "data\\a.txt.bz2");
  EXPECT_EQ(r.names[1], "x;y z.dat.bz2");  // the ';' inside a name stays in it
  EXPECT_EQ(r.names[2], "\xC3\xBC.dat.bz2");
  // A field before "files" is passed over, and '+' means a space in a form body.
  BatchRequest plus = ParseBatchBody("other=1&files=a+b.bz2", 100);
  ASSERT_EQ(plus.status, 200);
  EXPECT_EQ(plus.names, std::vector<std::string>{"a b.bz2"});
}

TEST(ServerBatch, MalformedAndOversizedBodies) {
  struct Case {
    const char* body;
    int status;
  } cases[] = {
      {"", 400},
      {"file=a.bz2", 400},
      {"files=", 400},
      {"files=a%2", 400},
      {"files=a%zz.bz2", 400},
      {"files=a.bz2%3Bb.bz2%3Bc.bz2", 413},  // over the limit of 2
      {"files=a.bz2%3Bb.bz2", 200},
  };
  // Each row runs with a limit of 2 names, so three names give 413 and exactly two still pass.
  for (const Case& c : cases) EXPECT_EQ(ParseBatchBody(c.body, 2).status, c.status) << c.body;
}

TEST(ServerRequest, RequestPathsAreDecodedOrRefused) {
  struct Case {
    const char* target;
    const char* path;  // nullptr: refused
  } cases[] = {
      {"/files.xml", "/files.xml"},
      {"/data/a%20b.bz2", "/data/a b.bz2"},
      {"/data%2Fa.bz2", "/data/a.bz2"},
      {"/a+b.bz2", "/a+b.bz2"},  // '+' is a space only in form bodies
      {"/a.bz2?x=1", "/a.bz2"},
      {"/%C3%BC.bz2", "/\xC3\xBC.bz2"},
      {"/a%2", nullptr},
      {"/a%zz.bz2", nullptr},
      {"a.bz2", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    // A query is cut off at '?', while a broken escape or a missing leading slash yields no path
    // at all.
    auto got = DecodeRequestPath(c.target);
    if (c.path) {
      ASSERT_TRUE(got) << c.target;
      EXPECT_EQ(*got, c.path);
    } else {
      EXPECT_FALSE(got) << c.target;
    }
  }
}

TEST(ServerRequest, ByteRanges) {
  using K = ByteRange::Kind;
  struct Case {
    const char* header;
    uint64_t size;
    K kind;
    // Both ends are inclusive: the last 7 of 100 bytes are 93 to 99, and an end past the file is
    // cut to 99.
    uint64_t start, end;
  } cases[] = {
      {"bytes=10-19", 100, K::kPart, 10, 19},
      {"bytes=90-", 100, K::kPart, 90, 99},
      {"bytes=-7", 100, K::kPart, 93, 99},
      {"bytes=-700", 100, K::kPart, 0, 99},
      {"bytes=50-500", 100, K::kPart, 50, 99},
      {"BYTES = 1-2", 100, K::kWhole, 0, 0},  // no spaces inside the unit
      {"bytes= 1-2", 100, K::kPart, 1, 2},
      {"bytes=100-", 100, K::kUnsatisfiable, 0, 0},
      {"bytes=-0", 100, K::kUnsatisfiable, 0, 0},
      {"bytes=0-", 0, K::kUnsatisfiable, 0, 0},
      {"bytes=0-1,5-6", 100, K::kWhole, 0, 0},  // several ranges: the whole file
      {"bytes=5-1", 100, K::kWhole, 0, 0},
      {"bytes=+5-6", 100, K::kWhole, 0, 0},
      {"bytes=a-b", 100, K::kWhole, 0, 0},
      {"items=1-2", 100, K::kWhole, 0, 0},
      {"bytes=99999999999999999999-", 100, K::kWhole, 0, 0},
  };
  for (const Case& c : cases) {
    ByteRange r = ParseByteRange(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    // Only a part has a start and an end to compare; the zeros in the other rows are never read.
    if (c.kind == K::kPart) {
      EXPECT_EQ(r.start, c.start) << c.header;
      EXPECT_EQ(r.end, c.end) << c.header;
    }
  }
}

TEST(ServerRequest, OnlyExactlyChunkedIsAcceptedAsTransferEncoding) {
  struct Case {
    const char* value;
    // 0 accepts the header. A list naming chunked beside another coding gives 400; a value that is
    // not such a list and not plain chunked gives 501.
    int status;
  } cases[] = {
      {"chunked", 0},
      {"Chunked", 0},
      {" chunked ", 0},
      {"chunked, identity", 400},
      {"gzip, chunked", 400},
      {"chunked, chunked", 400},
      {"gzip", 501},
      {"identity", 501},
      {"", 501},
      {"chunked;x=1", 501},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckTransferEncoding(c.value), c.status) << c.value;
}

// The server's default bounds take every batch the launcher plans: the most
// names it puts in one body, and the longest body it sends.
TEST(ServerBatchBody, DefaultBoundsTakeTheLaunchersLargestBatches) {
  const Config defaults;
  EXPECT_GE(defaults.maxBodyBytes, Downloads::kBatchMaxBody);
  WorkList names;
  for (size_t i = 0; i < 20000; ++i) {
    names.push_back(File{false, false, TextCodec::Ascii("d\\" + std::to_string(i)), {}, 1});
  }
  WorkList wide;
  // Each ';' travels as the three bytes %3B, so these names fill a body by length, where the short
  // ones above fill it by count.
  for (size_t i = 0; i < 6000; ++i) {
    wide.push_back(
        File{false, false, TextCodec::Ascii(std::string(200, ';') + std::to_string(i)), {}, 1});
  }
  for (WorkList* list : {&names, &wide}) {
    // The list ends with a sentinel, and size() - 1 below is its index, so planning stops before
    // it.
    list->push_back(WorkListOps::Sentinel());
    for (const Downloads::Batch& b : Downloads::PlanBatches(*list, 0, list->size() - 1)) {
      const BatchRequest r = ParseBatchBody(b.body, defaults.maxBatchFiles);
      ASSERT_EQ(r.status, 200) << r.message;
      // A name wrongly split at one of its own semicolons would raise this count.
      ASSERT_EQ(r.names.size(), b.end - b.begin);
      EXPECT_LE(b.body.size(), defaults.maxBodyBytes);
    }
  }
}

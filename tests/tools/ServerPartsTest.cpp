// The update server's parts that work without a connection: the access-log
// line, the bound on connections and the streaming of files laid end to end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "update-server/AccessLog.h"
#include "update-server/Confine.h"
#include "update-server/ConnectionLimit.h"
#include "update-server/FileStreamer.h"

using namespace UpdateServer;
namespace fs = std::filesystem;

TEST(ServerAccessLog, LineFormatAndEscaping) {
  const std::time_t when = 1800000000;  // 2027-01-15T08:00:00Z
  struct Case {
    const char* what;
    std::string method, path;
    int status;
    uint64_t bytes;
    double ms;
    std::string line;
  } cases[] = {
      {"plain", "GET", "/files.xml", 200, 1234, 0.04,
       "2027-01-15T08:00:00Z 10.0.0.7 GET \"/files.xml\" 200 1234 0.0ms complete\n"},
      {"no request read", "-", "-", 503, 29, 12.35,
       "2027-01-15T08:00:00Z 10.0.0.7 - \"-\" 503 29 12.3ms complete\n"},
      {"quote, backslash, newline and DEL", "GET", "/a\"b\\c\nd\x7F", 404, 15, 1.0,
       "2027-01-15T08:00:00Z 10.0.0.7 GET \"/a\\x22b\\x5Cc\\x0Ad\\x7F\" 404 15 1.0ms complete\n"},
      {"method escaped too", "G\rT", "/x", 400, 0, 2.0,
       "2027-01-15T08:00:00Z 10.0.0.7 G\\x0DT \"/x\" 400 0 2.0ms complete\n"},
      {"UTF-8 kept", "GET", "/d\xC3\xBC.bz2", 200, 1, 3.0,
       "2027-01-15T08:00:00Z 10.0.0.7 GET \"/d\xC3\xBC.bz2\" 200 1 3.0ms complete\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RequestRecord r;
    r.remote = "10.0.0.7";
    r.method = c.method;
    r.path = c.path;
    r.status = c.status;
    r.bytes = c.bytes;
    EXPECT_EQ(AccessLogLine(r, when, c.ms), c.line);
  }
  // An answer that did not go out whole says how it ended.
  const std::pair<Ending, const char*> endings[] = {
      {Ending::kClientClosed, "client-closed"},
      {Ending::kStalled, "stalled"},
      {Ending::kTimedOut, "timed-out"},
      {Ending::kAborted, "aborted"},
      {Ending::kStopped, "stopped"},
  };
  for (const auto& [ending, word] : endings) {
    RequestRecord r;
    r.remote = "10.0.0.7";
    r.method = "GET";
    r.path = "/big.bz2";
    r.status = 200;
    r.bytes = 4096;
    r.ending = ending;
    EXPECT_EQ(AccessLogLine(r, when, 5.0),
              std::string("2027-01-15T08:00:00Z 10.0.0.7 GET \"/big.bz2\" 200 4096 5.0ms ") + word +
                  "\n");
  }
  // A long path is cut, so the line stays one atomic pipe write.
  RequestRecord r;
  r.remote = "::1";
  r.method = "GET";
  r.path = "/" + std::string(10000, 'a');
  std::string line = AccessLogLine(r, when, 1.0);
  EXPECT_LT(line.size(), 1200u);
  EXPECT_NE(line.find(std::string(1023, 'a') + "...\" 0 0 1.0ms complete\n"), std::string::npos)
      << line;
}

TEST(ServerConnectionLimit, ServesUpToTheBoundThenRefusesThenDrops) {
  ConnectionLimit limit(2);
  using A = ConnectionLimit::Admission;
  std::vector<ConnectionLimit::Ticket> held;
  for (A expected : {A::kServe, A::kServe, A::kBusy, A::kBusy, A::kDrop, A::kDrop}) {
    held.push_back(limit.Admit());
    EXPECT_EQ(held.back().admission(), expected) << held.size();
  }
  EXPECT_EQ(limit.Serving(), 2u);
  EXPECT_EQ(limit.Refusing(), 2u);
  // A place given back is taken by the next connection; a dropped one held none.
  held.erase(held.begin());  // moves the other tickets: each still gives back once
  held.pop_back();
  EXPECT_EQ(limit.Serving(), 1u);
  EXPECT_EQ(limit.Refusing(), 2u);
  ConnectionLimit::Ticket next = limit.Admit();
  EXPECT_EQ(next.admission(), A::kServe);
  held.clear();
  EXPECT_EQ(limit.Serving(), 1u);
  EXPECT_EQ(limit.Refusing(), 0u);
  next = limit.Admit();  // the old ticket gives its place back on assignment
  EXPECT_EQ(next.admission(), A::kServe);
  EXPECT_EQ(limit.Serving(), 1u);

  ConnectionLimit zero(0);  // a bound of 0 still serves one
  ConnectionLimit::Ticket one = zero.Admit();
  EXPECT_EQ(one.admission(), A::kServe);
  EXPECT_EQ(zero.Admit().admission(), A::kBusy);
}

class ServerFileStreamer : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("server-streamer-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "d");
    Write("a.bz2", "abcde");
    Write("empty.bz2", "");
    Write("d/c.bz2", "WXYZ");
    const Result<void> opened = root_.Open(base_.string());
    ASSERT_TRUE(opened) << opened.message();
    for (const char* name : {"a.bz2", "empty.bz2", "d/c.bz2"}) {
      std::optional<ServedFile> f = root_.Resolve(name);
      ASSERT_TRUE(f) << name;
      files_.push_back(*f);
    }
  }
  void TearDown() override { fs::remove_all(base_); }
  void Write(const char* name, const std::string& text) {
    std::ofstream(base_ / name, std::ios::binary) << text;
  }

  // Reads `length` bytes from `start` in pieces of at most `most`; stops early
  // when the streamer refuses.
  std::string ReadAll(FileStreamer& s, uint64_t length, size_t most) {
    std::string out, piece;
    while (out.size() < length && s.Read(piece, std::min<size_t>(most, length - out.size()))) {
      out += piece;
      s.Advance(piece.size());
    }
    return out;
  }

  fs::path base_;
  RootDir root_;
  std::vector<ServedFile> files_;
  std::ifstream held_;
};

TEST_F(ServerFileStreamer, BytesOfTheFilesEndToEndFromAnyStart) {
  const std::string all = "abcdeWXYZ";
  for (uint64_t start : {0u, 3u, 5u, 8u}) {
    for (size_t most : {1u, 2u, 64u}) {
      SCOPED_TRACE(std::to_string(start) + " by " + std::to_string(most));
      FileStreamer s;
      s.Start(root_, files_, start);
      EXPECT_EQ(ReadAll(s, all.size() - start, most), all.substr(start));
      EXPECT_FALSE(s.Next());  // the files are used up
    }
  }
  // A piece never runs past the end of its file.
  FileStreamer s;
  s.Start(root_, files_, 2);
  std::optional<FileStreamer::Piece> piece = s.Next();
  ASSERT_TRUE(piece);
  EXPECT_EQ(piece->offset, 2u);
  EXPECT_EQ(piece->available, 3u);
}

TEST_F(ServerFileStreamer, AFileChangedSinceItWasCheckedEndsTheAnswer) {
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"grown", [&] { Write("d/c.bz2", "WXYZ+"); }},
      {"replaced by another of its size",
       [&] {
         // The old file stays open, so the new one cannot reuse its inode.
         held_.open(base_ / "d/c.bz2");
         Write("d/c.new", "wxyz");
         fs::rename(base_ / "d/c.new", base_ / "d/c.bz2");
       }},
      {"removed", [&] { fs::remove(base_ / "d/c.bz2"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("d/c.bz2", "WXYZ");
    files_[2] = *root_.Resolve("d/c.bz2");
    FileStreamer s;
    s.Start(root_, files_, 1);
    c.change();
    EXPECT_EQ(ReadAll(s, 8, 64), "bcde");  // the bytes up to the changed file, and no more
    EXPECT_FALSE(s.Next());
  }
}

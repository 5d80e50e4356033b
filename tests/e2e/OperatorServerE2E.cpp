// update-server and download.php as the launcher and a hostile client meet them.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "OperatorHarness.h"
#include "support/RawConnection.h"

using namespace OperatorE2E;
using TestPrograms::RawConnection;
using TestPrograms::SplitAnswers;

namespace {

// A release folder laid out as publish writes it (the content need not be
// bzip2 for the server, which serves bytes).
class OperatorServer : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the tests share this release folder and must leave it
  // unchanged; those that need other files make their own TempDir. files_ maps each path, with '/'
  // separators, to its content and serves as the expected answer.
  static void SetUpTestSuite() {
    dir_ = new TempDir("server");
    fs::path r = dir_->path() / "release";
    files_ = {
        {"files.xml", "<files><release timestamp=\"41D0000000000000\"/></files>"},
        {"a.txt.bz2", "BZh9 first"},
        {"data/maps/level 1.map.bz2", "BZh9 second, in a folder"},
        {"data/x;y z.dat.bz2", "BZh9 semicolon and space"},
        {"data/\xC3\xBC.bin.bz2", "BZh9 non-ASCII"},
        {"big.bin.bz2", RandomBytes(300000, 3)},
    };
    for (const auto& [path, content] : files_) WriteFile(r / path, content);
    // The secrets lie right beside the release folder, where a single ".." reaches them. Their
    // text is what the refusal tests search for in the answers.
    WriteFile(dir_->path() / "secret.bz2", "SECRET-OUTSIDE");
    WriteFile(dir_->path() / "secret.txt", "SECRET-OUTSIDE");
    // This link sits inside the release under an acceptable name but points outside it, so
    // checking the name alone would not stop it.
    fs::create_symlink(dir_->path() / "secret.bz2", r / "leak.bz2");
  }
  static void TearDownTestSuite() {
    // The suite hooks are static, so the folder is held by a raw pointer that is created in
    // SetUpTestSuite and freed here.
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path Release() { return dir_->path() / "release"; }
  // download.php under PHP's built-in server, serving the same release.
  static std::unique_ptr<Child> StartPhp(std::string& base) {
    int port = FreePort();
    auto php = std::make_unique<Child>(
        std::vector<std::string>{"php", "-S", "127.0.0.1:" + std::to_string(port), "-t",
                                 Release().string(),
                                 (SourceDir() / "server/php/download.php").string()},
        std::vector<std::string>{"RELEASE_ROOT=" + Release().string()}, Stderr::Discard);
    // An empty base tells the caller that PHP did not open its port within 10 seconds; callers
    // assert on it before use. The returned child belongs to the caller and has to be kept for as
    // long as base is used.
    base = WaitForPort(port, 10000) ? "http://127.0.0.1:" + std::to_string(port) + "/" : "";
    return php;
  }

  static TempDir* dir_;
  static std::map<std::string, std::string> files_;
};
TempDir* OperatorServer::dir_ = nullptr;
std::map<std::string, std::string> OperatorServer::files_;

}  // namespace

TEST_F(OperatorServer, ServesFilesRangesAndBatchesInRequestOrder) {
  Server server = StartServer(Release());
  HttpResult manifest = Http(server.base + "files.xml");
  EXPECT_EQ(manifest.status, 200);
  EXPECT_EQ(manifest.body, files_["files.xml"]);
  EXPECT_EQ(manifest.headers["content-length"], std::to_string(files_["files.xml"].size()));

  // A big entry as the launcher asks for it: '/' between segments, the rest percent-encoded.
  HttpResult single = Http(server.base + "data/maps/level%201.map.bz2");
  EXPECT_EQ(single.body, files_["data/maps/level 1.map.bz2"]);
  // The self-update form: the whole path encoded, "/" as %2F.
  HttpResult self = Http(server.base + "data%2F%C3%BC.bin.bz2");
  EXPECT_EQ(self.body, files_["data/\xC3\xBC.bin.bz2"]);

  HttpOptions head;
  head.head = true;
  // A HEAD answer announces the length of the file, 300000, but carries no body.
  HttpResult h = Http(server.base + "big.bin.bz2", head);
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.headers["content-length"], "300000");
  EXPECT_TRUE(h.body.empty());

  // The file has 300,000 bytes, at offsets 0 to 299999. The suffix form "bytes=-7" therefore
  // starts at 299993, "bytes=299990-" yields the last 10 bytes, and a start of 300000 is one past
  // the end and gets 416.
  struct RangeCase {
    const char* range;
    long status;
    size_t from, length;
  } ranges[] = {{"bytes=10-19", 206, 10, 10},
                {"bytes=-7", 206, 299993, 7},
                {"bytes=299990-", 206, 299990, 10},
                {"bytes=300000-", 416, 0, 0}};
  for (const RangeCase& c : ranges) {
    HttpOptions o;
    o.headers = {std::string("Range: ") + c.range};
    HttpResult r = Http(server.base + "big.bin.bz2", o);
    EXPECT_EQ(r.status, c.status) << c.range;
    if (c.status == 206) {
      EXPECT_EQ(r.body, files_["big.bin.bz2"].substr(c.from, c.length)) << c.range;
    }
  }

  // The batch answer is the named files back to back, in request order, any number of times.
  std::vector<std::string> order = {"data\\x;y z.dat",    "a.txt", "big.bin",
                                    "data\\\xC3\xBC.bin", "a.txt", "data\\maps\\level 1.map"};
  std::string expected;
  // The loop variable is a copy because its separators are rewritten: the launcher sends
  // backslashes, while the keys of files_ use '/' and end in ".bz2".
  for (std::string p : order) {
    std::replace(p.begin(), p.end(), '\\', '/');
    expected += files_[p + ".bz2"];
  }
  HttpOptions post;
  post.post = LauncherBatchBody(order);
  HttpResult batch = Http(server.base + "download.php", post);
  EXPECT_EQ(batch.status, 200);
  EXPECT_EQ(batch.headers["content-length"], std::to_string(expected.size()));
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing some 300 kB of binary data.
  EXPECT_TRUE(batch.body == expected);

  // A long list (far over 8 KiB of body) is one batch like any other.
  std::vector<std::string> many(2000, "data\\maps\\level 1.map");
  post.post = LauncherBatchBody(many);
  // Each name is 25 characters with ".bz2" and 31 once its two backslashes and its space are
  // escaped. With 1,999 separators of three characters and "files=", the body comes to 68,003
  // bytes.
  ASSERT_GT(post.post->size(), 60000u);
  HttpResult large = Http(server.base + "download.php", post);
  EXPECT_EQ(large.status, 200);
  EXPECT_EQ(large.body.size(), 2000 * files_["data/maps/level 1.map.bz2"].size());

  // One access-log line per request on stdout, written just after each answer.
  const std::string batchLine = "POST \"/download.php\" 200 " + std::to_string(expected.size());
  std::string log;
  // The condition itself refreshes `log`, so after the loop it holds the latest output, found or
  // not. The wait is at most about 2 seconds.
  for (int i = 0; i < 200 && (log = server.child->Output()).find(batchLine) == std::string::npos;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(log.find("GET \"/files.xml\" 200 " + std::to_string(files_["files.xml"].size())),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(batchLine), std::string::npos) << log;
}

// Every request leaves one access-log line, however its answer ended, with
// the bytes that went out: whole, closed by a client that read 1,000 bytes,
// dropped as a reader that stalled, and a batch cut short by a file that
// changed under it.
TEST_F(OperatorServer, EveryRequestIsLoggedWithTheBytesSentAndHowItEnded) {
  TempDir dir("server-log");
  // 16 MiB is meant to be far more than the socket buffers take in, so a reader that stops early
  // leaves the answer unfinished on the server's side.
  const std::string big(16 * 1024 * 1024, 'z');
  WriteFile(dir.path() / "big.bz2", big);
  WriteFile(dir.path() / "small.bz2", "BZh9 small");
  // Readers slower than 100 kB/s over 2 s are dropped.
  Server server = StartServer(dir.path(), {"--min-send-rate", "100000", "--send-window", "2"});
  const std::string total = std::to_string(big.size());
  auto get = [](const std::string& path) {
    return "GET /" + path + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
  };
  // The log line that ends with `ending` for a request line, waited for.
  auto lineFor = [&](const std::string& request, const std::string& ending) {
    // Polls for up to about 30 seconds, because a line appears only when its answer has ended and
    // the stalled case first needs its send window to pass.
    for (int i = 0; i < 3000; ++i) {
      const std::string log = server.child->Output();
      // big.bz2 is requested twice by GET, so the same request text can match two lines. Going on
      // to the next match lets the ending pick the right one.
      for (size_t at = log.find(request); at != std::string::npos; at = log.find(request, at + 1)) {
        const std::string line = log.substr(at, log.find('\n', at) - at);
        // The size check comes first, since the subtraction would wrap around for a line shorter
        // than the ending.
        if (line.size() > ending.size() && line.substr(line.size() - ending.size()) == ending)
          return line;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // On a timeout the returned text carries the whole log, so the failing check that prints it
    // shows what was there.
    return std::string("no line for ") + request + " ending " + ending + " in:\n" +
           server.child->Output();
  };
  // "STATUS BYTES": the two numbers after the quoted path.
  auto bytesOf = [](const std::string& line) -> uint64_t {
    // Reading starts after the last quote, so digits in the path can't be mistaken for the
    // numbers: GET "/small.bz2" 200 10 gives status 200 and 10 bytes.
    std::istringstream in(line.substr(line.rfind('"') + 1));
    int status = 0;
    uint64_t bytes = 0;
    in >> status >> bytes;
    return bytes;
  };

  {
    RawConnection whole(server.port);
    ASSERT_TRUE(whole.Send(get("small.bz2")));
    std::string answer;
    EXPECT_TRUE(whole.ReadUntilClosed(answer, 10000));
  }
  // "BZh9 small" is 10 bytes long, which is the count expected in the line.
  EXPECT_NE(lineFor("GET \"/small.bz2\" 200 10 ", " complete").find("ms complete"),
            std::string::npos);

  {
    RawConnection reader(server.port, 4096);
    ASSERT_TRUE(reader.Send(get("big.bz2")));
    std::string some;
    ASSERT_TRUE(reader.ReadAtLeast(some, 1000, 10000));
  }  // closed after 1,000 bytes and more: the rest is refused by a reset
  const std::string closed = lineFor("GET \"/big.bz2\" 200 ", " client-closed");
  EXPECT_LT(bytesOf(closed), big.size()) << closed;

  {
    RawConnection staller(server.port, 4096);
    ASSERT_TRUE(staller.Send(get("big.bz2")));
    // The connection stays open and unread while this waits, so the server has to end the answer
    // itself. Closing it earlier would look like the client-closed case.
    const std::string stalled = lineFor("GET \"/big.bz2\" 200 ", " stalled");
    EXPECT_LT(bytesOf(stalled), big.size()) << stalled;
  }

  {
    RawConnection batch(server.port, 4096);
    const std::string body = LauncherBatchBody({"big", "small"});
    ASSERT_TRUE(
        batch.Send("POST /download.php HTTP/1.1\r\nHost: t\r\nContent-Type: "
                   "application/x-www-form-urlencoded\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body));
    std::string answer;
    // Once body bytes have arrived, the status line and length are already sent and the server is
    // still busy with big.bz2. Only then is the second file swapped.
    ASSERT_TRUE(batch.ReadAtLeast(answer, 1000, 10000));
    // small.bz2 is another file by the time the answer reaches it.
    WriteFile(dir.path() / "small.tmp", "BZh9 changed!");
    // The rename puts a different file, of 13 bytes instead of 10, under the name in one step, so
    // the server can't meet a half-written one.
    fs::rename(dir.path() / "small.tmp", dir.path() / "small.bz2");
    batch.ReadUntilClosed(answer, 30000);
  }
  const std::string aborted = lineFor("POST \"/download.php\" 200 ", " aborted");
  // The status is still 200 because it went out before the change. The count equals the first file
  // exactly: nothing of the replaced second file was sent.
  EXPECT_EQ(bytesOf(aborted), big.size()) << aborted;

  // One line for each of the four requests, no more.
  const std::string log = server.child->Output();
  size_t lines = 0;
  // The status stands between spaces once in each line, so counting " 200 " counts the answers.
  for (size_t at = log.find(" 200 "); at != std::string::npos; at = log.find(" 200 ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 4u) << log;
}

TEST_F(OperatorServer, RefusesTraversalMalformedAndOversizedRequests) {
  Server server = StartServer(Release(), {"--max-batch-files", "50"});
  // Parent folders in plain, escaped and backslash form, absolute and drive paths, a zero byte,
  // the link that leaves the release, a folder and a name without ".bz2". Any 4xx status will do
  // for these.
  struct GetCase {
    const char* path;
  } gets[] = {{"../secret.bz2"},
              {"..%2Fsecret.bz2"},
              {"%2E%2E/secret.bz2"},
              {"..%5Csecret.bz2"},
              {"data/../../secret.bz2"},
              {"%2Ftmp%2Fsecret.bz2"},
              {"C:%5Csecret.bz2"},
              {"a.txt.bz2%00.bz2"},
              {"leak.bz2"},
              {"../secret.txt"},
              {"data"},
              {"a.txt"}};
  for (const GetCase& c : gets) {
    HttpOptions o;
    // Without this libcurl would resolve the ".." segments itself and the server would not see
    // them.
    o.pathAsIs = true;
    HttpResult r = Http(server.base + c.path, o);
    EXPECT_GE(r.status, 400) << c.path;
    EXPECT_LT(r.status, 500) << c.path;
    EXPECT_EQ(r.body.find("SECRET"), std::string::npos) << c.path;
  }
  std::string manyFiles = "files=";
  // 51 names are one more than the --max-batch-files 50 given above, which is why the body must
  // get 413.
  for (int i = 0; i < 51; ++i) manyFiles += "a.txt.bz2%3B";
  // Drops the last "%3B", three characters, so that the list does not end in an empty name.
  manyFiles.resize(manyFiles.size() - 3);
  struct PostCase {
    std::string body;
    long status;
  } posts[] = {
      {LauncherBatchBody({"a.txt", "..\\secret"}), 404},  // one bad name spoils the whole batch
      {LauncherBatchBody({"leak"}), 404},
      {LauncherBatchBody({"a.txt", "missing"}), 404},
      {LauncherBatchBody({"\\tmp\\secret"}), 404},
      {"files=a.txt", 404},  // not a .bz2 name
      {"files=a.txt.bz2%", 400},
      {"nofiles=a.txt.bz2", 400},
      {"files=", 400},
      {manyFiles, 413},
      {"files=" + std::string(1100000, 'a'), 413},  // over the 1 MiB body bound
  };
  for (const PostCase& c : posts) {
    HttpOptions o;
    o.post = c.body;
    HttpResult r = Http(server.base + "download.php", o);
    // Bodies can be over a megabyte, so the message shows just their first 80 characters.
    EXPECT_EQ(r.status, c.status) << c.body.substr(0, 80);
    EXPECT_FALSE(r.body.empty());
    // The small fixture files start with "BZh", so this would catch a refusal that still sends the
    // good first name of a batch.
    EXPECT_NE(r.body.substr(0, 3), "BZh") << c.body.substr(0, 80);
    EXPECT_EQ(r.body.find("SECRET"), std::string::npos);
  }
  // The server kept serving.
  EXPECT_EQ(Http(server.base + "a.txt.bz2").body, files_["a.txt.bz2"]);
}

TEST_F(OperatorServer, MalformedFramingIsRefusedAndEveryRefusalClosesTheConnection) {
  Server server = StartServer(Release());
  // The header block is left open: each case adds its own framing headers and the blank line that
  // ends them.
  const std::string post = "POST /download.php HTTP/1.1\r\nHost: t\r\n";
  const std::string body = "files=a.txt.bz2";  // 15 bytes
  // Each request breaks one rule of framing or addressing. Where a length is given correctly it
  // matches the body: 15 for "files=a.txt.bz2", written as f in a chunk header, and 13 for
  // "files=x.bz2;y".
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"two different lengths", post + "Content-Length: 15\r\nContent-Length: 16\r\n\r\n" + body,
       400},
      {"a length with letters", post + "Content-Length: 15abc\r\n\r\n" + body, 400},
      {"a signed length", post + "Content-Length: +15\r\n\r\n" + body, 400},
      {"a list of lengths", post + "Content-Length: 15, 16\r\n\r\n" + body, 400},
      {"chunked, then another coding",
       post + "Transfer-Encoding: chunked, identity\r\n\r\nf\r\n" + body + "\r\n0\r\n\r\n", 400},
      {"chunked twice",
       post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"an unknown coding", post + "Transfer-Encoding: gzip\r\n\r\n" + body, 501},
      {"chunked and a length",
       post + "Transfer-Encoding: chunked\r\nContent-Length: 15\r\n\r\n" + body, 400},
      {"a GET with a body", "GET /a.txt.bz2 HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc",
       400},
      {"a malformed escape", "GET /a%zz.bz2 HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"not a request line", "HELLO\r\n\r\n", 400},
      {"a missing file", "GET /missing.bz2 HTTP/1.1\r\nHost: t\r\n\r\n", 404},
      {"a POST elsewhere",
       "POST /files.xml HTTP/1.1\r\nHost: t\r\nContent-Length: 15\r\n\r\n" + body, 404},
      {"a missing batch name", post + "Content-Length: 13\r\n\r\nfiles=x.bz2;y", 404},
  };
  for (const Case& c : cases) {
    // Each case needs its own connection, since the expected refusal closes it.
    RawConnection conn(server.port);
    ASSERT_TRUE(conn.Connected());
    // A second request follows in the same write: after a refusal it must
    // not be answered.
    conn.Send(c.request + "GET /a.txt.bz2 HTTP/1.1\r\nHost: t\r\n\r\n");
    std::string got;
    EXPECT_TRUE(conn.ReadUntilClosed(got, 5000)) << c.what << ": the connection stayed open";
    auto answers = SplitAnswers(got);
    // A second answer would mean that the server went on parsing after the refusal and took the
    // trailing GET, or leftover body bytes, for a new request.
    ASSERT_EQ(answers.size(), 1u) << c.what << "\n" << got;
    EXPECT_EQ(answers[0].status, c.status) << c.what;
    EXPECT_EQ(answers[0].headers["connection"], "close") << c.what;
    EXPECT_NE(answers[0].body.substr(0, 3), "BZh") << c.what;
  }

  // A well-formed chunked batch is served like any other.
  RawConnection chunked(server.port);
  // The body is split into chunks of 6 and 9 bytes, "files=" and "a.txt.bz2", and has to be joined
  // before the form is read.
  chunked.Send(post +
               "Transfer-Encoding: chunked\r\nConnection: "
               "close\r\n\r\n6\r\nfiles=\r\n9\r\na.txt.bz2\r\n0\r\n\r\n");
  std::string got;
  EXPECT_TRUE(chunked.ReadUntilClosed(got, 5000));
  auto answers = SplitAnswers(got);
  ASSERT_EQ(answers.size(), 1u) << got;
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_EQ(answers[0].body, files_["a.txt.bz2"]);
}

TEST_F(OperatorServer, PipelinedRequestsAreEachAnsweredInOrder) {
  Server server = StartServer(Release());
  // The batch sits in the middle of the pipeline, so its Content-Length must be exact: a wrong one
  // would shift the start of the HEAD request behind it.
  const std::string batch = LauncherBatchBody({"a.txt", "big.bin"});
  RawConnection conn(server.port);
  ASSERT_TRUE(conn.Connected());
  // Four requests in one write, the last one closing.
  conn.Send(
      "GET /files.xml HTTP/1.1\r\nHost: t\r\n\r\n"
      "POST /download.php HTTP/1.1\r\nHost: t\r\nContent-Type: "
      "application/x-www-form-urlencoded\r\n"
      "Content-Length: " +
      std::to_string(batch.size()) + "\r\n\r\n" + batch +
      "HEAD /big.bin.bz2 HTTP/1.1\r\nHost: t\r\n\r\n"
      "GET /data/maps/level%201.map.bz2 HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  std::string got;
  EXPECT_TRUE(conn.ReadUntilClosed(got, 10000));
  // The flags say which answers carry a body. The third belongs to the HEAD request, whose length
  // of 300000 must not be applied to the bytes that follow, because those are already the fourth
  // answer.
  auto answers = SplitAnswers(got, {true, true, false, true});
  ASSERT_EQ(answers.size(), 4u) << got.substr(0, 400);
  for (const auto& a : answers) EXPECT_EQ(a.status, 200);
  EXPECT_EQ(answers[0].body, files_["files.xml"]);
  EXPECT_TRUE(answers[1].body == files_["a.txt.bz2"] + files_["big.bin.bz2"]);
  EXPECT_EQ(answers[2].headers["content-length"], "300000");
  EXPECT_TRUE(answers[2].body.empty());
  EXPECT_EQ(answers[3].body, files_["data/maps/level 1.map.bz2"]);
}

TEST_F(OperatorServer, OnlyRegularFilesAreServedAndAFifoNeverHoldsTheServer) {
  TempDir dir("special");
  WriteFile(dir.path() / "ok.bz2", "BZh9 regular");
  // Opening a FIFO for reading normally blocks until someone opens it for writing. No one does
  // here, so a server that simply opened it would hang.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.bz2").c_str(), 0644), 0);
  fs::create_directories(dir.path() / "folder.bz2");
  // The relative target is resolved from the link's own folder, so the link stays inside the
  // release and is refused for what it points to, not for where.
  fs::create_symlink("pipe.bz2", dir.path() / "link-to-pipe.bz2");
  std::vector<std::string> names = {"pipe", "folder", "link-to-pipe"};
  // A character device where the test may make one (root in a container can).
  if (::mknod((dir.path() / "device.bz2").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0)
    names.push_back("device");
  Server server = StartServer(dir.path());
  HttpOptions quick;
  // A request that hangs ends after 10 seconds with status 0, which fails the 404 check below
  // instead of blocking the run.
  quick.timeoutSeconds = 10;
  for (const std::string& name : names) {
    HttpResult get = Http(server.base + name + ".bz2", quick);
    EXPECT_EQ(get.status, 404) << name;
    HttpOptions o = quick;
    // The regular file comes first, so the server has to check the second name before it sends
    // anything; otherwise the answer would start with "BZh".
    o.post = LauncherBatchBody({"ok", name});
    HttpResult batch = Http(server.base + "download.php", o);
    EXPECT_EQ(batch.status, 404) << name;
    EXPECT_NE(batch.body.substr(0, 3), "BZh") << name;
  }
  EXPECT_EQ(Http(server.base + "ok.bz2").body, "BZh9 regular");
  server.child->Signal(SIGTERM);
  // A clean exit within 10 seconds also shows that none of the requests above left the server
  // stuck on the FIFO.
  EXPECT_EQ(server.child->Wait(10000), 0);
}

TEST_F(OperatorServer, ConnectionsOverTheBoundGet503AndOthersAreStillServed) {
  Server server = StartServer(Release(), {"--max-connections", "2", "--idle-timeout", "2"});
  // Two idle connections take both places.
  std::vector<int> held;
  // These sockets connect and send nothing, so each one holds a place without ever becoming a
  // request.
  for (int i = 0; i < 2; ++i) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(server.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    held.push_back(s);
  }
  // Gives the server time to accept both connections, yet stays well below the idle timeout of 2
  // seconds, after which it would drop them and free the places.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  HttpResult busy = Http(server.base + "a.txt.bz2");
  EXPECT_EQ(busy.status, 503);
  EXPECT_NE(busy.body.substr(0, 3), "BZh");
  for (int s : held) ::close(s);
  // The places should come free because the clients closed. The two pauses add up to half a
  // second, still short of the idle timeout.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  HttpResult served = Http(server.base + "a.txt.bz2");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, files_["a.txt.bz2"]);
}

TEST_F(OperatorServer, SigtermFinishesTheAnswerUnderWayAndExitsZero) {
  TempDir dir("sigterm");
  // 8 MiB at the client's limit of 8 MiB per second takes about a second, so the signal sent after
  // 300 ms should arrive in mid-answer.
  std::string big = RandomBytes(8 * 1024 * 1024, 11);
  WriteFile(dir.path() / "slow.bin.bz2", big);
  Server server = StartServer(dir.path(), {"--quiet"});
  HttpResult slow;
  std::thread client([&] {
    HttpOptions o;
    o.maxRecvSpeed = 8 * 1024 * 1024;  // about one second
    slow = Http(server.base + "slow.bin.bz2", o);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  server.child->Signal(SIGTERM);
  // The client thread writes `slow`, so it may be read only after the join.
  client.join();
  // CURLE_OK means that the announced length arrived in full; a connection cut short would give an
  // error code here.
  EXPECT_EQ(slow.code, CURLE_OK);
  EXPECT_TRUE(slow.body == big);
  EXPECT_EQ(server.child->Wait(15000), 0);
  // --quiet: the listening line only.
  EXPECT_EQ(server.child->Output(), "listening on 127.0.0.1:" + std::to_string(server.port) + "\n");
}

TEST_F(OperatorServer, DownloadPhpGivesTheSameBytesAsTheServer) {
  if (::system("php --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "php-cli is not installed";
  Server server = StartServer(Release());
  std::string phpBase;
  std::unique_ptr<Child> php = StartPhp(phpBase);
  ASSERT_FALSE(phpBase.empty());
  std::string manyFiles = "files=";
  // 10,001 names test a very long list. As with the other bodies no status is fixed here: the two
  // programs just have to agree.
  for (int i = 0; i < 10001; ++i) manyFiles += "a.txt.bz2%3B";
  manyFiles.resize(manyFiles.size() - 3);
  std::vector<std::string> bodies = {
      LauncherBatchBody(
          {"data\\x;y z.dat", "big.bin", "a.txt", "data\\\xC3\xBC.bin", "data\\maps\\level 1.map"}),
      "files=a.txt.bz2%3Bbig.bin.bz2",
      "files=a+b.bz2",
      LauncherBatchBody({"a.txt", "..\\secret"}),
      LauncherBatchBody({"leak"}),
      "files=a.txt.bz2%2",
      "files=",
      "x=1",
      manyFiles,
  };
  // The pairs cover good batches, a '+' that form decoding turns into a space, names that leave
  // the release, a cut escape, an empty list and a missing field.
  for (const std::string& body : bodies) {
    HttpOptions o;
    o.post = body;
    HttpResult ours = Http(server.base + "download.php", o);
    HttpResult theirs = Http(phpBase + "download.php", o);
    EXPECT_EQ(ours.status, theirs.status) << body.substr(0, 80);
    EXPECT_TRUE(ours.body == theirs.body) << body.substr(0, 80) << "\n"
                                          << theirs.body.substr(0, 200);
  }
  // A plain GET of the script's address must be answered with the same status by both.
  HttpResult get = Http(phpBase + "download.php");
  EXPECT_EQ(get.status, Http(server.base + "download.php").status);
}

// A mutation run: bodies derived from the launcher's by random edits (pieces
// of the form syntax, path tricks, random bytes, cuts) get the same status and
// bytes from download.php as from the server. The seed is fixed, so a
// disagreement is reproducible; the body is printed with it.
TEST_F(OperatorServer, DownloadPhpAgreesWithTheServerOnMutatedBodies) {
  if (::system("php --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "php-cli is not installed";
  Server server = StartServer(Release());
  std::string phpBase;
  std::unique_ptr<Child> php = StartPhp(phpBase);
  ASSERT_FALSE(phpBase.empty());
  // The second seed puts the list among other fields and names "files" twice, so the edits also
  // reach the choice between repeated fields.
  const std::vector<std::string> seeds = {
      LauncherBatchBody(
          {"data\\x;y z.dat", "a.txt", "data\\\xC3\xBC.bin", "data\\maps\\level 1.map"}),
      "x=1&files=a.txt.bz2%3Bdata%2Fmaps%2Flevel+1.map.bz2&files=big.bin.bz2",
      "files=a.txt.bz2",
  };
  // Some pieces are valid only by halves: "%" and "%2" are cut escapes, "%zz" is not hex, and
  // "%252F" becomes "%2F" after one decoding but "/" after two.
  const std::vector<std::string> pieces = {
      "%", "%3B", "%2F",    "%5C", "%2E%2E", ".bz2", ";",   "+",    "/",     "\\", "..",    ":",
      "&", "=",   "files=", "%00", "%C3",    "%3A",  "%zz", "leak", "a.txt", "%2", "%252F", "\x7F"};
  // The C++ standard fixes the numbers mt19937 gives for a seed, and `below` uses a plain
  // remainder, so the bodies are the same with any standard library. Adding, removing or
  // reordering calls changes all the bodies after that point.
  std::mt19937 rng(13);
  // Gives a number from 0 to n - 1, and 0 for n = 0, where the remainder would be undefined.
  auto below = [&rng](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(rng() % n); };
  for (int round = 0; round < 300; ++round) {
    std::string body = seeds[below(seeds.size())];
    for (size_t edits = 1 + below(3); edits > 0; --edits) {
      // The position may equal the length. An insertion then appends, an erase removes nothing,
      // and the overwriting case below has to check for it.
      const size_t at = below(body.size() + 1);
      switch (below(4)) {
        case 0:
          body.insert(at, pieces[below(pieces.size())]);
          break;
        case 1:
          body.erase(at, 1 + below(4));
          break;
        case 2:
          if (at < body.size()) body[at] = static_cast<char>(rng());
          break;
        default:
          // Cuts off the tail. Position 0 leaves an empty body, which is still sent as a POST
          // because o.post is set.
          body.resize(at);
          break;
      }
    }
    HttpOptions o;
    o.post = body;
    HttpResult ours = Http(server.base + "download.php", o);
    HttpResult theirs = Http(phpBase + "download.php", o);
    EXPECT_EQ(ours.status, theirs.status) << "round " << round << ": " << body;
    EXPECT_TRUE(ours.body == theirs.body) << "round " << round << ": " << body << "\n"
                                          << theirs.body.substr(0, 200);
  }
}

TEST_F(OperatorServer, DownloadPhpRunsAsTheManualSaysAndReleaseRootWins) {
  if (::system("php --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "php-cli is not installed";
  // The command of docs/operators.md as written: the script stays in the source tree,
  // outside the release folder, with no RELEASE_ROOT in its environment.
  auto startPhp = [](const fs::path& documentRoot, std::vector<std::string> env, int& port) {
    // The port goes back through the reference parameter, since the return value is the child that
    // the caller has to keep.
    port = FreePort();
    auto php = std::make_unique<Child>(
        std::vector<std::string>{"php", "-S", "127.0.0.1:" + std::to_string(port), "-t",
                                 documentRoot.string(), "server/php/download.php"},
        env, Stderr::Discard, SourceDir());
    // EXPECT rather than ASSERT, because an ASSERT returns without a value and this lambda has to
    // return the child.
    EXPECT_TRUE(WaitForPort(port, 10000));
    return php;
  };
  TempDir other("other-release");
  // This second release holds a.txt.bz2 alone, with a text of its own, so an answer shows which of
  // the two folders it came from.
  WriteFile(other.path() / "a.txt.bz2", "BZh9 from RELEASE_ROOT");
  // An empty `batch` marks the case in which the two-name batch must be refused; otherwise it is
  // the expected body.
  struct Case {
    const char* what;
    std::vector<std::string> env;
    std::string batch;
  } cases[] = {
      {"the document root", {}, files_["a.txt.bz2"] + files_["data/maps/level 1.map.bz2"]},
      {"RELEASE_ROOT over the document root", {"RELEASE_ROOT=" + other.path().string()}, ""},
  };
  for (const Case& c : cases) {
    int port = 0;
    std::unique_ptr<Child> php = startPhp(Release(), c.env, port);
    std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
    HttpOptions o;
    o.post = LauncherBatchBody({"a.txt", "data\\maps\\level 1.map"});
    HttpResult batch = Http(base + "download.php", o);
    if (c.batch.empty()) {
      // a.txt.bz2 is there, the other name is not: the whole batch is refused.
      EXPECT_EQ(batch.status, 404) << c.what;
      o.post = LauncherBatchBody({"a.txt"});
      EXPECT_EQ(Http(base + "download.php", o).body, "BZh9 from RELEASE_ROOT") << c.what;
    } else {
      EXPECT_EQ(batch.status, 200) << c.what;
      EXPECT_TRUE(batch.body == c.batch) << c.what << ": " << batch.body.substr(0, 80);
    }
    // The static files come from the document root either way.
    EXPECT_EQ(Http(base + "files.xml").body, files_["files.xml"]) << c.what;
  }
}

TEST_F(OperatorServer, TlsServesVerifiedClientsAndFailsUnverifiedOnes) {
  TempDir dir("tls");
  fs::path cert = dir.path() / "cert.pem", key = dir.path() / "key.pem";
  // The certificate is self-signed and names the IP address, because the client connects to an
  // address and checks it against the certificate. -nodes leaves the key without a passphrase, so
  // the server can load it unattended.
  std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
      "subjectAltName=IP:127.0.0.1 -keyout '" +
      key.string() + "' -out '" + cert.string() + "' > /dev/null 2>&1";
  if (::system(cmd.c_str()) != 0) GTEST_SKIP() << "openssl command line is not available";
  Server server =
      StartServer(Release(), {"--tls-cert", cert.string(), "--tls-key", key.string()}, "https");
  HttpOptions trusted;
  // A self-signed certificate is its own issuer, so the same file serves as the client's CA file.
  trusted.caFile = cert.string();
  HttpResult ok = Http(server.base + "files.xml", trusted);
  EXPECT_EQ(ok.code, CURLE_OK);
  EXPECT_EQ(ok.body, files_["files.xml"]);
  trusted.post = LauncherBatchBody({"a.txt", "big.bin"});
  EXPECT_TRUE(Http(server.base + "download.php", trusted).body ==
              files_["a.txt.bz2"] + files_["big.bin.bz2"]);
  // Without the CA file libcurl falls back on its default trust store, which does not hold this
  // new certificate, so the handshake must fail.
  HttpResult untrusted = Http(server.base + "files.xml");
  EXPECT_EQ(untrusted.code, CURLE_PEER_FAILED_VERIFICATION);
}

TEST_F(OperatorServer, FiftyClientsEachGetAThirtyMiBBatchByteExact) {
  TempDir dir("fifty");
  // Three 10 MiB files: the largest batch a launcher sends (20 MiB plus one entry).
  std::vector<std::string> names = {"one", "two", "three"};
  // Hashes the three files in the order of `names`, which is also their order in the batch. The
  // digest therefore equals that of a correct answer without a joined copy being kept.
  EVP_MD_CTX* whole = EVP_MD_CTX_new();
  EVP_DigestInit_ex(whole, EVP_md5(), nullptr);
  size_t total = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string content = RandomBytes(10 * 1024 * 1024, static_cast<unsigned>(100 + i));
    EVP_DigestUpdate(whole, content.data(), content.size());
    total += content.size();
    WriteFile(dir.path() / (names[i] + ".bz2"), content);
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  EVP_DigestFinal_ex(whole, md, &mdLen);
  EVP_MD_CTX_free(whole);
  std::string expected(reinterpret_cast<char*>(md), mdLen);

  Server server = StartServer(dir.path(), {"--quiet"});
  const std::string body = LauncherBatchBody(names);
  // What one client thread records. The digest context is created in the thread and freed by the
  // main thread after the joins.
  struct Client {
    EVP_MD_CTX* md = nullptr;
    size_t bytes = 0;
    long status = 0;
    CURLcode code = CURLE_OK;
  };
  // The vector gets its full size at once, because the threads keep references to its elements and
  // growing it would move them.
  std::vector<Client> clients(50);
  std::vector<std::thread> threads;
  for (Client& c : clients) {
    // The threads use the server and the body by reference, so both must outlive the joins below.
    threads.emplace_back([&c, &server, &body] {
      c.md = EVP_MD_CTX_new();
      EVP_DigestInit_ex(c.md, EVP_md5(), nullptr);
      CURL* curl = curl_easy_init();
      curl_easy_setopt(curl, CURLOPT_URL, (server.base + "download.php").c_str());
      // libcurl keeps this pointer and measures the text with strlen, which works because the
      // percent-encoded body has no zero bytes.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(curl, CURLOPT_TIMEOUT, 180L);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &c);
      // The plus sign turns the lambda into a plain function pointer. curl_easy_setopt takes
      // variable arguments and would otherwise receive the lambda object itself.
      curl_easy_setopt(
          curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* user) {
            auto* client = static_cast<Client*>(user);
            // Answers are hashed as they arrive: 50 clients with 30 MiB each would otherwise hold
            // about 1.5 GiB, which is what collecting the bodies through Http would do.
            EVP_DigestUpdate(client->md, data, size * n);
            client->bytes += size * n;
            // Any other count would make libcurl abort the transfer with a write error.
            return size * n;
          });
      c.code = curl_easy_perform(curl);
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &c.status);
      curl_easy_cleanup(curl);
    });
  }
  for (std::thread& t : threads) t.join();
  for (Client& c : clients) {
    unsigned char got[EVP_MAX_MD_SIZE];
    unsigned int gotLen = 0;
    EVP_DigestFinal_ex(c.md, got, &gotLen);
    EVP_MD_CTX_free(c.md);
    EXPECT_EQ(c.code, CURLE_OK);
    EXPECT_EQ(c.status, 200);
    // The byte count separates an answer that was cut short from one of the right length with
    // wrong content, which the digest below catches.
    EXPECT_EQ(c.bytes, total);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got), gotLen), expected);
  }
}

// A big file whose download was cut off goes on where it stopped, in the same
// session or at the next start, and starts from zero whenever anything about
// the kept bytes, the record or the server's answer is not as expected. Each
// case moves tens of megabytes, so they run as heavy tests.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <pugixml.hpp>
#include <thread>

#include "e2e/SessionE2ESupport.h"
#include "session/Resume.h"
#include "session/SelfUpdate.h"
#include "support/FaultServer.h"

namespace {
using namespace SessionE2E;
using TestServers::FaultServer;
using Kind = FaultServer::Kind;

constexpr int64_t kMiB = 1048576;

struct HeavyResume : SessionFixture {
  std::string big;  // the big file's bytes
  int64_t bigStream = 0;

  void SetUp() override {
    SessionFixture::SetUp();
    big = RandomBytes(12 * kMiB, 7);
    WriteFile(game / "big.pak", big);
    WriteFile(game / "small.txt", "small");
    PublishGame("", "");
    bigStream = static_cast<int64_t>(fs::file_size(release / "big.pak.bz2"));
    ASSERT_GT(bigStream, 10485760);  // fetched by a GET of its own
  }

  // The release serves `content` as big.pak, listed with its digest and size.
  void ServeBig(const std::string& content, bool list = true) {
    const std::string stream = Bz2(content);
    WriteFile(release / "big.pak.bz2", stream);
    if (!list) return;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file((release / "files.xml").c_str()));
    for (pugi::xml_node n : doc.document_element().children()) {
      if (std::string("big.pak") != n.attribute("path").value()) continue;
      n.attribute("size").set_value(static_cast<long long>(stream.size()));
      n.attribute("hash").set_value(SelfUpdate::DigestText(Md5Of(content)).c_str());
    }
    ASSERT_TRUE(doc.save_file((release / "files.xml").c_str()));
  }

  fs::path Part() const { return Resume::PartFor(install / "big.pak"); }
  fs::path Record() const { return Resume::RecordFor(install / "big.pak"); }

  std::vector<std::string> BigRanges(FaultServer& server) {
    std::vector<std::string> ranges;
    for (const auto& r : server.Requests()) {
      if (r.path == "big.pak.bz2") ranges.push_back(r.range);
    }
    return ranges;
  }

  void ExpectBigInstalled() {
    const std::string installed = ReadFile(install / "big.pak");
    EXPECT_EQ(installed.size(), big.size());
    EXPECT_TRUE(installed == big);
    EXPECT_FALSE(fs::exists(Part()));
    EXPECT_FALSE(fs::exists(Record()));
  }
};

// The real launcher killed in the middle of the big file: the next start asks
// for the rest with a Range and fetches less than a third of it again.
TEST_F(HeavyResume, KilledLauncherResumesAtTheNextStart) {
  FaultServer server(release);
  ASSERT_NO_FATAL_FAILURE(InstallLauncher(server.BaseUrl()));
  const fs::path launcher = Launcher();
  std::string out;
  {
    // Capped so the kill lands in the middle of the file: once the record
    // says that more than 70% of the stream is kept.
    TestPrograms::Child child({launcher.string(), "--headless", "--max-speed", "3M"}, {},
                              TestPrograms::Stderr::Merge, install);
    auto keptFrom = [&]() -> int64_t {
      const auto r = Resume::Decode(ReadFile(Record()));
      return r ? static_cast<int64_t>(r->ByteOffset()) : 0;
    };
    ASSERT_TRUE(
        WaitUntil([&] { return keptFrom() > bigStream * 7 / 10; }, std::chrono::seconds(120)))
        << child.Output();
    child.Signal(SIGKILL);
    child.Wait(10000);
  }
  ASSERT_TRUE(fs::exists(Part()));
  const auto record = Resume::Decode(ReadFile(Record()));
  ASSERT_TRUE(record);
  EXPECT_GT(record->decoded, 0u);
  EXPECT_FALSE(fs::exists(install / "big.pak"));

  server.ClearLog();
  EXPECT_EQ(RunProgram({launcher.string(), "--headless"}, &out, install), 0) << out;
  EXPECT_EQ(BigRanges(server),
            std::vector<std::string>{"bytes=" + std::to_string(record->ByteOffset()) + "-"});
  EXPECT_LT(server.BytesSent("big.pak.bz2"), bigStream / 3);
  ExpectBigInstalled();
}

// Dropped twice in one session: each try goes on from the last whole block.
TEST_F(HeavyResume, DroppedGetGoesOnInTheSameSession) {
  FaultServer server(release);
  server.Plan("big.pak.bz2", {{Kind::Drop, bigStream * 2 / 5}, {Kind::Drop, bigStream / 5}});
  EXPECT_EQ(run.Run(TextCodec::Ascii(server.BaseUrl()), install, stored), 6) << run.Boxes();
  const std::vector<std::string> ranges = BigRanges(server);
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[0], "");
  EXPECT_NE(ranges[1], "");
  EXPECT_NE(ranges[2], "");
  EXPECT_NE(ranges[1], ranges[2]);
  // Only the bytes after the last whole block before each cut come again: at
  // most a block's worth (under 1 MB of this stream) per cut, where starting
  // from zero would fetch 60% of the stream again.
  EXPECT_LT(server.BytesSent("big.pak.bz2"), bigStream + 2 * kMiB);
  ExpectBigInstalled();
}

// One interrupted state, then each way the next start can find it.
TEST_F(HeavyResume, AnythingUnexpectedStartsTheFileFromZero) {
  FaultServer server(release);
  const Text url = TextCodec::Ascii(server.BaseUrl());
  const std::string releaseManifest = ReadFile(release / "files.xml");
  const std::string releaseBig = ReadFile(release / "big.pak.bz2");
  // A phase that fails after a drop keeps the part and its record.
  run.retries = Retry::Schedule{{}};
  server.Plan("big.pak.bz2", {{Kind::Drop, bigStream * 3 / 5}});
  ASSERT_EQ(run.Run(url, install, stored), 3) << run.Boxes();
  ASSERT_TRUE(fs::exists(Part()));
  ASSERT_TRUE(Resume::Decode(ReadFile(Record())));
  const std::string part = ReadFile(Part()), record = ReadFile(Record());
  const uint64_t from = Resume::Decode(record)->ByteOffset();
  run.retries = Retry::Schedule{{20, 20, 20}};

  const std::string ranged = "bytes=" + std::to_string(from) + "-";
  const struct {
    const char* name;
    std::vector<FaultServer::Fault> faults;
    std::function<void()> change;  // what else differs at the next start
    std::vector<std::string> ranges;
  } cases[] = {
      {"resumed", {}, [] {}, {ranged}},
      {"server ignores the range", {{Kind::IgnoreRange}}, [] {}, {ranged}},
      {"416", {{Kind::Refuse416}}, [] {}, {ranged, ""}},
      {"wrong Content-Range", {{Kind::WrongRange}}, [] {}, {ranged, ""}},
      {"damaged record",
       {},
       [&] { WriteFile(Record(), record.substr(0, record.size() / 2)); },
       {""}},
      {"kept bytes changed",
       {},
       [&] {
         std::string p = part;
         p[p.size() / 2] ^= 0x20;
         WriteFile(Part(), p);
       },
       {""}},
      {"changed entry",
       {},
       [&] {
         big = RandomBytes(12 * kMiB, 8);
         ServeBig(big);
       },
       {""}},
      {"libbz2 decoder", {}, [] { ::setenv("QUARNEL_DECODER", "libbz2", 1); }, {""}},
      {"FIFO in place of the record",
       {},
       [&] {
         fs::remove(Record());
         ASSERT_EQ(::mkfifo(Record().c_str(), 0644), 0);
       },
       {""}},
  };
  for (const auto& c : cases) {
    big = ReadFile(game / "big.pak");
    WriteFile(release / "files.xml", releaseManifest);
    WriteFile(release / "big.pak.bz2", releaseBig);
    WriteFile(Part(), part);
    WriteFile(Record(), record);
    fs::remove(install / "big.pak");
    c.change();
    server.ClearLog();
    server.Plan("big.pak.bz2", c.faults);
    EXPECT_EQ(run.Run(url, install, stored), 6) << c.name << ": " << run.Boxes();
    ::unsetenv("QUARNEL_DECODER");
    EXPECT_EQ(BigRanges(server), c.ranges) << c.name;
    ExpectBigInstalled();
  }
}

// The kept bytes and record match, but the server's file changed behind the
// same manifest entry: the resumed file ends with another digest and is
// never installed.
TEST_F(HeavyResume, ResumedFileWithTheWrongDigestIsDiscarded) {
  ServeBig(big);
  FaultServer server(release);
  const Text url = TextCodec::Ascii(server.BaseUrl());
  run.retries = Retry::Schedule{{}};
  server.Plan("big.pak.bz2",
              {{Kind::Drop, static_cast<int64_t>(fs::file_size(release / "big.pak.bz2")) / 2}});
  ASSERT_EQ(run.Run(url, install, stored), 3) << run.Boxes();
  ASSERT_TRUE(fs::exists(Record()));
  // The same first three quarters, another last quarter: the kept blocks are
  // the same, the rest decodes to other bytes.
  ServeBig(big.substr(0, big.size() * 3 / 4) + RandomBytes(big.size() / 4, 9), false);
  WriteFile(install / "big.pak", "the old big file");
  server.ClearLog();
  EXPECT_EQ(run.Run(url, install, stored), 3);
  EXPECT_EQ(BigRanges(server).size(), 1u);
  EXPECT_NE(BigRanges(server)[0], "");
  EXPECT_TRUE(run.HasBox("big.pak", "Hashes mismatch!")) << run.Boxes();
  EXPECT_EQ(ReadFile(install / "big.pak"), "the old big file");
  EXPECT_FALSE(fs::exists(Part()));
  EXPECT_FALSE(fs::exists(Record()));
}

}  // namespace

// Counts the body bytes the session takes from the real transfers.
class CountingHttp final : public HttpClient {
 public:
  Http::Result Perform(const Http::Request& request, const Http::Handlers& handlers) override {
    Http::Handlers counted = handlers;
    counted.data = [this, &handlers](const char* data, size_t size) {
      received += static_cast<int64_t>(size);
      return handlers.data(data, size);
    };
    return SystemHttp().Perform(request, counted);
  }
  std::atomic<int64_t> received{0};
};

// The window closed in the middle of the big file: the session stops at once
// (far from the end of a download capped to take minutes), keeps the part as
// a dropped connection would, and the next start asks for the rest.
TEST_F(HeavyResume, CancelledSessionKeepsThePartForTheNextStart) {
  FaultServer server(release);
  const Text url = TextCodec::Ascii(server.BaseUrl());
  CountingHttp http;
  run.http = &http;
  // About 100 s for the whole stream; cancelled once a whole block is kept.
  run.maxSpeed = 120000;
  std::chrono::steady_clock::time_point cancelled;
  run.cancelWhen = [&] {
    const auto r = Resume::Decode(ReadFile(Record()));
    if (!r || r->ByteOffset() == 0) return false;
    cancelled = std::chrono::steady_clock::now();
    return true;
  };
  EXPECT_EQ(run.Run(url, install, stored), StatusCode::kDownloading) << run.Boxes();
  // How long the session took to stop, for the record (not a check).
  RecordProperty("cancel_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - cancelled)
                                      .count()));
  EXPECT_EQ(run.outcome, SessionOutcome::Cancelled);
  EXPECT_TRUE(run.boxes.Boxes().empty()) << run.Boxes();
  EXPECT_LT(http.received.load(), bigStream / 2);
  ASSERT_TRUE(fs::exists(Part()));
  const auto record = Resume::Decode(ReadFile(Record()));
  ASSERT_TRUE(record);
  EXPECT_FALSE(fs::exists(install / "big.pak"));
  EXPECT_FALSE(fs::exists(install / "data.dat"));

  server.ClearLog();
  run.cancelWhen = nullptr;
  run.maxSpeed = 0;
  EXPECT_EQ(run.Run(url, install, stored), 6) << run.Boxes();
  EXPECT_EQ(BigRanges(server),
            std::vector<std::string>{"bytes=" + std::to_string(record->ByteOffset()) + "-"});
  ExpectBigInstalled();
}

// The main thread held for two seconds in the middle of the big file: the
// transfer never waits for it, so bytes keep arriving meanwhile.
TEST_F(HeavyResume, HeldMainThreadDoesNotHoldTheTransfer) {
  FaultServer server(release);
  CountingHttp http;
  run.http = &http;
  // About 12 s for the whole stream, so the hold lands in its middle.
  run.maxSpeed = 1000000;
  int64_t before = -1, after = -1;
  run.onProgress = [&] {
    if (before >= 0 || http.received.load() < 1000000) return;
    before = http.received.load();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    after = http.received.load();
  };
  EXPECT_EQ(run.Run(TextCodec::Ascii(server.BaseUrl()), install, stored), 6) << run.Boxes();
  ASSERT_GE(before, 0);
  EXPECT_GT(after, before + 100000);
  ExpectBigInstalled();
}

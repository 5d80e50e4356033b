// Delta transfers of one big file against real servers: a release made by the
// publish binary, served by update-server, nginx or a server that misbehaves
// on ranges; the file brought up to date by the delta transfer alone, by a
// session, and by the real launcher.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "e2e/OperatorHarness.h"
#include "e2e/SessionE2ESupport.h"
#include "platform/Signing.h"
#include "session/DeltaTransfer.h"
#include "session/FileSink.h"
#include "session/Manifest.h"
#include "session/ReleaseSignature.h"
#include "support/ChildProcess.h"
#include "support/FaultServer.h"
#include "support/TempDir.h"
#include "support/TestData.h"
#include "support/TestFiles.h"
#include "support/UpdateServerProcess.h"

namespace fs = std::filesystem;
using TestFiles::ReadFile;
using TestFiles::WriteFile;

namespace {

// Compressible bytes drawn fresh (nothing repeats), the same for a seed.
std::string GameBytes(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = "etaoin shrdlu\n"[rng() % 14];
  return s;
}

struct DeltaE2E : ::testing::Test {
  TestFiles::TempDir tmp{"delta-e2e"};
  fs::path game = tmp.path() / "game";
  fs::path release = tmp.path() / "release";
  fs::path install = tmp.path() / "install";
  std::string oldBytes = GameBytes(4'000'000, 1);
  std::string newBytes =
      oldBytes.substr(0, 2'000'000) + GameBytes(50'000, 2) + oldBytes.substr(2'000'000);

  void SetUp() override {
    WriteFile(install / "game.pak", oldBytes);
    Publish(newBytes);
  }

  void Publish(const std::string& bytes, const std::vector<std::string>& extra = {},
               const std::string& deltaFrom = "1000000") {
    WriteFile(game / "game.pak", bytes);
    std::vector<std::string> argv = {std::string(LAUNCHER_BIN_DIR) + "/publish",
                                     "--quiet",
                                     "-1",
                                     "--delta-from",
                                     deltaFrom,
                                     "--chunk-size",
                                     "65536",
                                     "--chunk-cache",
                                     (tmp.path() / "cache").string(),
                                     game.string(),
                                     release.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::string output;
    ASSERT_EQ(TestPrograms::RunProgram(argv, &output), 0) << output;
  }

  Delta::Report Run(const std::string& base) {
    const Result<Manifest> manifest = ManifestReader::Read(ReadFile(release / "files.xml"));
    EXPECT_TRUE(manifest);
    Delta::Job job;
    job.entry = manifest->entries.at(0);
    EXPECT_TRUE(job.entry.delta.has_value());
    job.bz2Url = base + "game.pak.bz2";
    job.indexUrl = base + (job.entry.delta ? job.entry.delta->path : std::string("none"));
    job.target = install / "game.pak";
    job.oldCopy = job.target;
    Delta::Hooks hooks;
    hooks.request = [](const std::string& url) {
      Http::Request r;
      r.url = url;
      r.silenceMs = 5000;
      return r;
    };
    return Delta::Transfer(SystemHttp(), hooks).Run(job);
  }
  uint64_t Bz2Size() { return fs::file_size(release / "game.pak.bz2"); }
};

TEST_F(DeltaE2E, UpdateServerServesTheChunksThatChanged) {
  const TestPrograms::Server server = TestPrograms::StartServer(release);
  const Delta::Report report = Run(server.base);
  ASSERT_EQ(report.outcome, Delta::Outcome::Installed) << report.reason;
  EXPECT_TRUE(ReadFile(install / "game.pak") == newBytes);
  EXPECT_LT(report.fetched, Bz2Size() / 4);
  EXPECT_LE(report.requests, 3u);
}

TEST_F(DeltaE2E, ALocallyModifiedOldFileEndsWhole) {
  std::string modified = oldBytes;
  modified[3'500'000] ^= 0x20;
  WriteFile(install / "game.pak", modified);
  const TestPrograms::Server server = TestPrograms::StartServer(release);
  const Delta::Report report = Run(server.base);
  ASSERT_EQ(report.outcome, Delta::Outcome::Installed) << report.reason;
  EXPECT_TRUE(ReadFile(install / "game.pak") == newBytes);
}

TEST_F(DeltaE2E, ACorruptChunkOnTheServerIsRefused) {
  // A byte inside the inserted part, which the old copy lacks; the manifest
  // still names the good file.
  std::string bz2 = ReadFile(release / "game.pak.bz2");
  bz2[bz2.size() / 2] ^= 0x01;
  WriteFile(release / "game.pak.bz2", bz2);
  const TestPrograms::Server server = TestPrograms::StartServer(release);
  const Delta::Report report = Run(server.base);
  EXPECT_EQ(report.outcome, Delta::Outcome::Refused);
  EXPECT_TRUE(ReadFile(install / "game.pak") == oldBytes);
}

TEST_F(DeltaE2E, ASignedReleaseWithASwappedIndexIsRefused) {
  const fs::path key = tmp.path() / "keys" / "release.key";
  fs::create_directories(key.parent_path());
  ASSERT_TRUE(Signing::GenerateKeyFiles(key).ok());
  // The index of another release of the file, in place of this one's.
  Publish(GameBytes(4'000'000, 3));
  const std::string otherIndex = ReadFile(release / "game.pak.quarnel-index.bz2");
  Publish(newBytes, {"--sign", key.string()});
  const Result<Signing::PublicKey> pub =
      Signing::PublicKeyFromPem(ReadFile(Signing::PublicKeyFileFor(key)));
  ASSERT_TRUE(pub);
  ASSERT_EQ(ReleaseSignature::Verify(ReadFile(release / "files.xml"), {*pub}).verdict,
            ReleaseSignature::Verdict::Valid);
  WriteFile(release / "game.pak.quarnel-index.bz2", otherIndex);
  const TestPrograms::Server server = TestPrograms::StartServer(release);
  const Delta::Report report = Run(server.base);
  EXPECT_EQ(report.outcome, Delta::Outcome::Refused);
  EXPECT_NE(report.reason.find("index"), std::string::npos) << report.reason;
  EXPECT_TRUE(ReadFile(install / "game.pak") == oldBytes);
}

TEST_F(DeltaE2E, AWholeFileForARangeIsRefusedAndACutTransferGoesOn) {
  using Fault = TestServers::FaultServer::Fault;
  using Kind = TestServers::FaultServer::Kind;
  TestServers::FaultServer server(release);
  server.Plan("game.pak.bz2", {Fault{Kind::IgnoreRange, 0}});
  Delta::Report report = Run(server.BaseUrl());
  EXPECT_EQ(report.outcome, Delta::Outcome::Refused);
  EXPECT_TRUE(ReadFile(install / "game.pak") == oldBytes);

  // Two changes far apart: two ranges; the second is cut off on the way.
  newBytes = newBytes.substr(0, 500'000) + GameBytes(30'000, 4) + newBytes.substr(500'000);
  Publish(newBytes);
  // The first range arrives whole, the second breaks off after 1000 bytes.
  server.Plan("game.pak.bz2", {Fault{Kind::Drop, int64_t{1} << 30}, Fault{Kind::Drop, 1000}});
  report = Run(server.BaseUrl());
  ASSERT_EQ(report.outcome, Delta::Outcome::Dropped) << report.reason;
  EXPECT_TRUE(ReadFile(install / "game.pak") == oldBytes);
  const std::string part = ReadFile(FileSink::TemporaryFor(install / "game.pak"));
  EXPECT_GT(part.size(), 500'000u);
  EXPECT_TRUE(part == newBytes.substr(0, part.size()));
  report = Run(server.BaseUrl());
  ASSERT_EQ(report.outcome, Delta::Outcome::Installed) << report.reason;
  EXPECT_EQ(report.kept, part.size());
  EXPECT_EQ(report.requests, 2u);  // the index and the range still missing
  EXPECT_TRUE(ReadFile(install / "game.pak") == newBytes);
}

// What a server's access log says it sent for a path: one (status, body
// bytes) per request. Both update-server's lines (`GET "/p" 206 123 ...`) and
// nginx's (`"GET /p HTTP/1.1" 206 123 ...`) have the two numbers after the
// quote that closes the request.
struct Served {
  int status = 0;
  uint64_t bytes = 0;
};
std::vector<Served> ServedFor(const std::vector<std::string>& lines, const std::string& path) {
  std::vector<Served> served;
  for (const std::string& line : lines) {
    const size_t at = line.find(path);
    if (at == std::string::npos) continue;
    const size_t quote = line.find('"', at);
    Served s;
    unsigned long long bytes = 0;
    if (quote == std::string::npos ||
        std::sscanf(line.c_str() + quote + 1, "%d %llu", &s.status, &bytes) != 2)
      continue;
    s.bytes = bytes;
    served.push_back(s);
  }
  return served;
}
uint64_t BytesOf(const std::vector<Served>& served) {
  uint64_t n = 0;
  for (const Served& s : served) n += s.bytes;
  return n;
}

// nginx serving the release folder as static files from a temporary prefix,
// with its own access log (no download.php: batches are refused, as on any
// static host or CDN).
class StaticNginx {
 public:
  static bool Available() { return ::access("/usr/sbin/nginx", X_OK) == 0; }
  explicit StaticNginx(const fs::path& release) : dir_("delta-nginx") {
    const fs::path t = dir_.path();
    const int port = OperatorE2E::FreePort();
    base = "http://127.0.0.1:" + std::to_string(port) + "/";
    std::string temps;
    for (const char* d : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      fs::create_directories(t / d);
      temps += std::string("  ") + d + "_temp_path " + (t / d).string() + ";\n";
    }
    WriteFile(t / "nginx.conf", std::string(::geteuid() == 0 ? "user root;\n" : "") +
                                    "daemon off;\nworker_processes 1;\npid " +
                                    (t / "nginx.pid").string() + ";\nerror_log " +
                                    (t / "error.log").string() +
                                    ";\nevents { worker_connections 64; }\nhttp {\n  access_log " +
                                    (t / "access.log").string() + ";\n" + temps +
                                    "  server {\n    listen 127.0.0.1:" + std::to_string(port) +
                                    ";\n    root " + release.string() + ";\n  }\n}\n");
    nginx_ = std::make_unique<TestPrograms::Child>(
        std::vector<std::string>{"/usr/sbin/nginx", "-p", t.string(), "-c",
                                 (t / "nginx.conf").string()},
        std::vector<std::string>{}, TestPrograms::Stderr::Merge);
    started_ = OperatorE2E::WaitForPort(port, 15000);
  }
  ~StaticNginx() {
    nginx_->Signal(SIGTERM);
    nginx_->Wait(15000);
  }
  bool Started() const { return started_; }
  // nginx writes a request's line once it has answered it.
  std::vector<std::string> Lines() {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<std::string> lines;
    const std::string log = ReadFile(dir_.path() / "access.log");
    for (size_t start = 0; start < log.size();) {
      size_t end = log.find('\n', start);
      if (end == std::string::npos) end = log.size();
      lines.push_back(log.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  std::string Logs() { return nginx_->Output() + ReadFile(dir_.path() / "error.log"); }

  std::string base;

 private:
  TestFiles::TempDir dir_;
  std::unique_ptr<TestPrograms::Child> nginx_;
  bool started_ = false;
};

// The real launcher, installed beside the old copy, brings the new release.
struct LauncherDeltaE2E : DeltaE2E {
  fs::path launcher = install / "launcher";

  int RunLauncher(const std::string& base, std::string& out,
                  const std::vector<std::string>& env = {}) {
    TestLaunchers::MakeLauncher(launcher, base);
    return TestPrograms::RunProgram({launcher.string(), "--headless"}, &out, install, env);
  }
  std::string Installed() { return ReadFile(install / "game.pak"); }
  bool PartLeft() { return fs::exists(FileSink::TemporaryFor(install / "game.pak")); }
};

TEST_F(LauncherDeltaE2E, InstallsByDeltaFromUpdateServer) {
  // Beside the big file, a small new one: it still comes in a batch once the
  // delta has taken the big one out of the list.
  WriteFile(game / "readme.txt", "read me\n");
  Publish(newBytes);
  SessionE2E::UpdateServer server(release);
  std::string out;
  ASSERT_EQ(RunLauncher(TextCodec::Utf8(server.BaseUrl()), out), 0) << out;
  EXPECT_TRUE(Installed() == newBytes);
  EXPECT_EQ(ReadFile(install / "readme.txt"), "read me\n");
  EXPECT_FALSE(PartLeft());
  // Only single ranges of the .bz2, a few, and far less than the file.
  const std::vector<Served> served = ServedFor(server.Lines("game.pak.bz2"), "game.pak.bz2");
  ASSERT_FALSE(served.empty());
  EXPECT_LE(served.size(), 3u);
  for (const Served& s : served) EXPECT_EQ(s.status, 206);
  EXPECT_LT(BytesOf(served), Bz2Size() / 4);
  EXPECT_EQ(server.Count("POST"), 1);
  // The player is told the bytes fetched, not the whole .bz2's.
  EXPECT_EQ(out.find("Unable"), std::string::npos) << out;

  // The next start finds the file up to date.
  server.ClearLog();
  ASSERT_EQ(RunLauncher(TextCodec::Utf8(server.BaseUrl()), out), 0) << out;
  EXPECT_TRUE(server.Lines("game.pak").empty());
}

TEST_F(LauncherDeltaE2E, InstallsByDeltaFromNginx) {
  if (!StaticNginx::Available()) GTEST_SKIP() << "nginx is not installed";
  StaticNginx nginx(release);
  ASSERT_TRUE(nginx.Started()) << nginx.Logs();
  std::string out;
  ASSERT_EQ(RunLauncher(nginx.base, out), 0) << out << nginx.Logs();
  EXPECT_TRUE(Installed() == newBytes);
  EXPECT_FALSE(PartLeft());
  const std::vector<Served> served = ServedFor(nginx.Lines(), "/game.pak.bz2 ");
  ASSERT_FALSE(served.empty());
  for (const Served& s : served) EXPECT_EQ(s.status, 206);
  EXPECT_LT(BytesOf(served), Bz2Size() / 4);
}

TEST_F(LauncherDeltaE2E, ACutDeltaDownloadGoesOnAtTheNextStart) {
  using Fault = TestServers::FaultServer::Fault;
  using Kind = TestServers::FaultServer::Kind;
  // Two changes far apart: two ranges.
  newBytes = newBytes.substr(0, 500'000) + GameBytes(30'000, 4) + newBytes.substr(500'000);
  Publish(newBytes);
  TestServers::FaultServer server(release);
  // The first range arrives whole, the second breaks off; no try is left.
  server.Plan("game.pak.bz2", {Fault{Kind::Drop, int64_t{1} << 30}, Fault{Kind::Drop, 1000}});
  std::string out;
  EXPECT_EQ(RunLauncher(server.BaseUrl(), out, {"QUARNEL_RETRY_DELAYS="}), 1) << out;
  EXPECT_TRUE(Installed() == oldBytes);
  ASSERT_TRUE(PartLeft());
  const std::string part = ReadFile(FileSink::TemporaryFor(install / "game.pak"));
  EXPECT_TRUE(part == newBytes.substr(0, part.size()));

  // The next start asks only for the range still missing, and never for the whole file.
  server.ClearLog();
  ASSERT_EQ(RunLauncher(server.BaseUrl(), out), 0) << out;
  EXPECT_TRUE(Installed() == newBytes);
  EXPECT_FALSE(PartLeft());
  int ranges = 0;
  for (const auto& r : server.Requests()) {
    if (r.path != "game.pak.bz2") continue;
    EXPECT_NE(r.range, "");
    ++ranges;
  }
  EXPECT_EQ(ranges, 1);
}

// Without indexes, and with the reference decoder, the launcher fetches the
// file whole as it always did (here in a batch through download.php).
TEST_F(LauncherDeltaE2E, WithoutAnIndexOrWithLibbz2TheFileComesWhole) {
  const struct {
    const char* name;
    const char* deltaFrom;
    std::vector<std::string> env;
  } cases[] = {
      {"release without indexes", "0", {}},
      {"libbz2 decoder", "1000000", {"QUARNEL_DECODER=libbz2"}},
  };
  for (const auto& c : cases) {
    WriteFile(install / "game.pak", oldBytes);
    Publish(newBytes, {}, c.deltaFrom);
    SessionE2E::UpdateServer server(release);
    std::string out;
    ASSERT_EQ(RunLauncher(TextCodec::Utf8(server.BaseUrl()), out, c.env), 0) << c.name << out;
    EXPECT_TRUE(Installed() == newBytes) << c.name;
    EXPECT_EQ(server.Count("quarnel-index"), 0) << c.name;
    EXPECT_EQ(server.Count("POST"), 1) << c.name;
  }
}

// A session with recording views against a server that misbehaves: what the
// delta refuses is fetched whole without a word to the player, what breaks
// off is tried again, and what the server gets wrong never replaces the file.
struct SessionDeltaE2E : DeltaE2E {
  SessionE2E::SessionRun run;
  int64_t stored = 0;

  // A full check each time: the old copy is looked at again.
  int Run(const std::string& base) {
    run.retries = Retry::Schedule{{20, 20, 20}};
    stored = 0;
    return run.Run(TextCodec::Ascii(base), install, stored);
  }
  static int CountServed(SessionE2E::UpdateServer& server, int status) {
    int n = 0;
    for (const Served& s : ServedFor(server.Lines("game.pak.bz2"), "game.pak.bz2"))
      n += s.status == status ? 1 : 0;
    return n;
  }
  std::vector<std::string> RangesAsked(TestServers::FaultServer& server) {
    std::vector<std::string> ranges;
    for (const auto& r : server.Requests())
      if (r.path == "game.pak.bz2") ranges.push_back(r.range);
    return ranges;
  }
};

TEST_F(SessionDeltaE2E, RefusedDeltaFallsBackToTheWholeFileQuietly) {
  using Fault = TestServers::FaultServer::Fault;
  using Kind = TestServers::FaultServer::Kind;
  const struct {
    const char* name;
    std::function<void(DeltaE2E&, TestServers::FaultServer&)> setup;
  } cases[] = {
      {"200 to a range",
       [](DeltaE2E&, TestServers::FaultServer& s) {
         s.Plan("game.pak.bz2", {Fault{Kind::IgnoreRange, 0}});
       }},
      {"416 to a range",
       [](DeltaE2E&, TestServers::FaultServer& s) {
         s.Plan("game.pak.bz2", {Fault{Kind::Refuse416, 0}});
       }},
      {"another part for a range",
       [](DeltaE2E&, TestServers::FaultServer& s) {
         s.Plan("game.pak.bz2", {Fault{Kind::WrongRange, 0}});
       }},
      {"no index on the server",
       [](DeltaE2E& t, TestServers::FaultServer&) {
         fs::remove(t.release / "game.pak.quarnel-index.bz2");
       }},
      {"locally modified old copy",
       [](DeltaE2E& t, TestServers::FaultServer&) {
         std::string modified = t.oldBytes;
         modified[3'500'000] ^= 0x20;
         WriteFile(t.install / "game.pak", modified);
       }},
  };
  for (const auto& c : cases) {
    WriteFile(install / "game.pak", oldBytes);
    Publish(newBytes);
    TestServers::FaultServer server(release);
    c.setup(*this, server);
    EXPECT_EQ(Run(server.BaseUrl()), 6) << c.name << run.Boxes();
    EXPECT_TRUE(run.boxes.Boxes().empty()) << c.name << run.Boxes();
    EXPECT_TRUE(ReadFile(install / "game.pak") == newBytes) << c.name;
    EXPECT_FALSE(fs::exists(FileSink::TemporaryFor(install / "game.pak"))) << c.name;
  }
}

// The session's meters count the bytes fetched: the total bar never goes past
// what the server sent, and it is scaled to that, not to the whole .bz2.
TEST_F(SessionDeltaE2E, MetersCountTheBytesFetched) {
  SessionE2E::UpdateServer server(release);
  // Capped, so the meters are published many times on the way.
  run.maxSpeed = 100000;
  ASSERT_EQ(Run(TextCodec::Utf8(server.BaseUrl())), 6) << run.Boxes();
  ASSERT_TRUE(ReadFile(install / "game.pak") == newBytes);
  const uint64_t sent = BytesOf(ServedFor(server.Lines("game.pak"), "game.pak"));
  ASSERT_LT(sent, Bz2Size() / 4);
  bool scaled = false;
  for (const auto& [position, max] : run.taskbar.values) {
    if (max <= 1) continue;
    EXPECT_LE(position, static_cast<int64_t>(sent));
    EXPECT_LE(position, max);
    if (max <= static_cast<int64_t>(sent) && position > 0) scaled = true;
  }
  EXPECT_TRUE(scaled);
}

// A range that breaks off is tried again from the chunks already in place;
// a server that stays busy hands over to the next mirror.
TEST_F(SessionDeltaE2E, TriesAgainThenMovesToTheNextMirror) {
  using Fault = TestServers::FaultServer::Fault;
  using Kind = TestServers::FaultServer::Kind;
  {
    TestServers::FaultServer server(release);
    server.Plan("game.pak.bz2", {Fault{Kind::Drop, 2000}});
    ASSERT_EQ(Run(server.BaseUrl()), 6) << run.Boxes();
    EXPECT_TRUE(ReadFile(install / "game.pak") == newBytes);
    const std::vector<std::string> ranges = RangesAsked(server);
    ASSERT_GE(ranges.size(), 2u);
    for (const std::string& r : ranges) EXPECT_NE(r, "");
  }
  WriteFile(install / "game.pak", oldBytes);
  TestServers::FaultServer busy(release), mirror(release);
  busy.Plan("game.pak.bz2", std::vector<Fault>(10, Fault{Kind::Busy, 0}));
  run.mirrors = {mirror.BaseUrl()};
  ASSERT_EQ(Run(busy.BaseUrl()), 6) << run.Boxes();
  EXPECT_TRUE(ReadFile(install / "game.pak") == newBytes);
  // The first try and three more at the busy one, then the mirror's ranges.
  EXPECT_EQ(RangesAsked(busy).size(), 4u);
  ASSERT_FALSE(RangesAsked(mirror).empty());
  for (const std::string& r : RangesAsked(mirror)) EXPECT_NE(r, "");
  EXPECT_TRUE(run.boxes.Boxes().empty()) << run.Boxes();
}

// Closing the window stops a delta download at its next piece; the whole
// chunks already in place stay for the next start.
TEST_F(SessionDeltaE2E, ClosingTheWindowKeepsThePartForTheNextStart) {
  SessionE2E::UpdateServer server(release);
  run.maxSpeed = Transfer::kMinSpeed;
  run.cancelWhen = [this] { return run.file.Position() > 20'000; };
  Run(TextCodec::Utf8(server.BaseUrl()));
  EXPECT_EQ(run.outcome, SessionOutcome::Cancelled);
  EXPECT_TRUE(ReadFile(install / "game.pak") == oldBytes);
  const fs::path part = FileSink::TemporaryFor(install / "game.pak");
  ASSERT_TRUE(fs::exists(part));
  const std::string kept = ReadFile(part);
  EXPECT_GT(kept.size(), 1'000'000u);
  EXPECT_TRUE(kept == newBytes.substr(0, kept.size()));

  run.maxSpeed = 0;
  run.cancelWhen = nullptr;
  ASSERT_EQ(Run(TextCodec::Utf8(server.BaseUrl())), 6) << run.Boxes();
  EXPECT_TRUE(ReadFile(install / "game.pak") == newBytes);
  EXPECT_FALSE(fs::exists(part));
}

// What the server gets wrong never replaces the file: a corrupt chunk is
// refused by the delta, and its whole stream (as corrupt) by the decoder.
TEST_F(SessionDeltaE2E, ACorruptChunkNeverReplacesTheFile) {
  std::string bz2 = ReadFile(release / "game.pak.bz2");
  bz2[bz2.size() / 2] ^= 0x01;
  WriteFile(release / "game.pak.bz2", bz2);
  SessionE2E::UpdateServer server(release);
  EXPECT_EQ(Run(TextCodec::Utf8(server.BaseUrl())), 3);
  EXPECT_TRUE(ReadFile(install / "game.pak") == oldBytes);
  EXPECT_FALSE(fs::exists(FileSink::TemporaryFor(install / "game.pak")));
  // The delta asked for a range first, then the whole file came in a batch.
  EXPECT_GE(CountServed(server, 206), 1);
  EXPECT_EQ(server.Count("POST"), 1);
}

// A signed release whose index was swapped on the server: the index does not
// match the digest the signature covers, so the file comes whole and right.
TEST_F(SessionDeltaE2E, ASwappedIndexOfASignedReleaseIsNotUsed) {
  const fs::path key = tmp.path() / "keys" / "release.key";
  fs::create_directories(key.parent_path());
  ASSERT_TRUE(Signing::GenerateKeyFiles(key).ok());
  Publish(GameBytes(4'000'000, 3));
  const std::string otherIndex = ReadFile(release / "game.pak.quarnel-index.bz2");
  Publish(newBytes, {"--sign", key.string()});
  WriteFile(release / "game.pak.quarnel-index.bz2", otherIndex);
  const Result<Signing::PublicKey> pub =
      Signing::PublicKeyFromPem(ReadFile(Signing::PublicKeyFileFor(key)));
  ASSERT_TRUE(pub);
  run.trustedKeys.keys = {*pub};
  SessionE2E::UpdateServer server(release);
  ASSERT_EQ(Run(TextCodec::Utf8(server.BaseUrl())), 6) << run.Boxes();
  EXPECT_TRUE(ReadFile(install / "game.pak") == newBytes);
  EXPECT_EQ(server.Count("quarnel-index"), 1);
  EXPECT_EQ(CountServed(server, 206), 0);
  EXPECT_EQ(server.Count("POST"), 1);
}

}  // namespace

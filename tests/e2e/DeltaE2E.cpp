// Delta transfers of one big file against real servers: a release made by the
// publish binary, served by update-server (and by a server that misbehaves on
// ranges), the file brought up to date by the launcher's delta transfer over
// the system's HTTP.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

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

  void Publish(const std::string& bytes, const std::vector<std::string>& extra = {}) {
    WriteFile(game / "game.pak", bytes);
    std::vector<std::string> argv = {std::string(LAUNCHER_BIN_DIR) + "/publish",
                                     "--quiet",
                                     "-1",
                                     "--delta-from",
                                     "1000000",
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

}  // namespace

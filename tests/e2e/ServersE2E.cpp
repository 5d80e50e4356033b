// What a failed download says (the file, the address, the server's answer),
// and a release served by more than one server: the session moves on to the
// next mirror that serves the same release when one fails a file.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "e2e/SessionE2ESupport.h"
#include "support/FaultServer.h"

namespace {
using namespace SessionE2E;
using TestServers::FaultServer;
using Kind = FaultServer::Kind;

constexpr int64_t kMiB = 1048576;

struct ServersE2E : SessionFixture {
  void SetUp() override {
    SessionFixture::SetUp();
    run.limits.stallMs = 2000;
  }
  void Publish() { PublishGame("", "-1"); }

  // Lists the entry as bigger than it is, so it is fetched by a GET of its
  // own while its real stream stays small.
  static void ListAsBig(const fs::path& release, const std::string& path) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file((release / "files.xml").c_str()));
    for (pugi::xml_node n : doc.document_element().children()) {
      if (path == n.attribute("path").value()) n.attribute("size").set_value(11 * kMiB);
    }
    ASSERT_TRUE(doc.save_file((release / "files.xml").c_str()));
  }
  // The entries in the order the manifest lists them (the batch order).
  std::vector<std::string> ManifestOrder() {
    pugi::xml_document doc;
    doc.load_file((release / "files.xml").c_str());
    std::vector<std::string> paths;
    for (pugi::xml_node n : doc.document_element().children()) {
      if (n.attribute("path")) paths.emplace_back(n.attribute("path").value());
    }
    return paths;
  }
  void ExpectInstalledLikeGame(const std::string& what) {
    for (const auto& e : fs::recursive_directory_iterator(game)) {
      if (!e.is_regular_file()) continue;
      const fs::path rel = fs::relative(e.path(), game);
      EXPECT_EQ(ReadFile(install / rel), ReadFile(e.path())) << what << ": " << rel;
    }
  }
  void FreshInstall() {
    fs::remove_all(install);
    fs::create_directories(install);
    stored = 0;
  }
  std::string DeadUrl() {
    FaultServer gone(release);
    return gone.BaseUrl();
  }
  // Four small files and one big one (fetched by a GET of its own).
  void MakeGame() {
    for (int i = 0; i < 4; ++i) {
      WriteFile(game / ("f" + std::to_string(i) + ".bin"), RandomBytes(30000 + i, 40 + i));
    }
    WriteFile(game / "big.pak", RandomBytes(200000, 9));
    Publish();
    ListAsBig(release, "big.pak");
  }
};

// The box of a failed download names the file, the address asked and the
// server's status, whether a GET or a batch met it. A batch refused because
// one of its names is missing is fetched one file at a time, so the missing
// one is named rather than the batch's first.
TEST_F(ServersE2E, FailureNamesTheFileTheAddressAndTheStatus) {
  MakeGame();
  const std::vector<std::string> order = ManifestOrder();
  ASSERT_EQ(order.size(), 5u);
  // The second name of the batch (the big file comes first, by a GET of its own).
  const std::string missingSmall = order[2];
  ASSERT_NE(missingSmall, "big.pak");
  const fs::path kept = tmp.path() / "kept";
  fs::create_directories(kept);
  struct Case {
    std::string removed;    // the stream taken from the server's folder
    std::string installed;  // a file that arrived before the failure
  };
  const Case cases[] = {{"big.pak", ""}, {missingSmall, order[1]}};
  for (const Case& c : cases) {
    FreshInstall();
    fs::rename(release / (c.removed + ".bz2"), kept / "stream");
    {
      UpdateServer server(release);
      const std::string url = TextCodec::Utf8(server.BaseUrl());
      EXPECT_EQ(run.Run(server.BaseUrl(), install, stored), 3) << c.removed;
      ASSERT_EQ(run.boxes.Boxes().size(), 1u) << c.removed << run.Boxes();
      EXPECT_TRUE(run.HasBoxCaptioned(
          "Unable to download...",
          c.removed + "\n" + url + c.removed + ".bz2\nThe server answered with status 404"))
          << c.removed << run.Boxes();
      if (!c.installed.empty()) {
        EXPECT_EQ(ReadFile(install / c.installed), ReadFile(game / c.installed)) << c.removed;
      }
      EXPECT_FALSE(fs::exists(install / c.removed)) << c.removed;
      EXPECT_FALSE(fs::exists(install / "data.dat")) << c.removed;
    }
    fs::rename(kept / "stream", release / (c.removed + ".bz2"));
  }
}

TEST_F(ServersE2E, ServerErrorsAndErrorPagesAreTriedAgainAfterTheWait) {
  MakeGame();
  FaultServer server(release);
  const Text url = TextCodec::Ascii(server.BaseUrl());
  const Text retryLine = u"Connection lost, retrying in 1 s (1 of 3)";

  // A 500 at every try of a GET: the box names the file, the address and the status.
  server.Plan("big.pak.bz2",
              {{Kind::ServerError}, {Kind::ServerError}, {Kind::ServerError}, {Kind::ServerError}});
  EXPECT_EQ(run.Run(url, install, stored), 3);
  EXPECT_EQ(server.Count("big.pak.bz2"), 4);
  EXPECT_TRUE(run.HasBoxCaptioned(
      "Unable to download...",
      "big.pak\n" + server.BaseUrl() + "big.pak.bz2\nThe server answered with status 500"))
      << run.Boxes();

  // An error page where a batch's first stream must begin is asked for once
  // more, after the same wait as any other retry (its line shown).
  FreshInstall();
  server.ClearLog();
  run.status.captions.clear();
  server.Plan("download.php", {{Kind::ErrorPage}});
  EXPECT_EQ(run.Run(url, install, stored), 6) << run.Boxes();
  EXPECT_EQ(server.Count("download.php"), 2);
  EXPECT_TRUE(run.Showed(retryLine));
  ExpectInstalledLikeGame("error page once");
}

// The first server fails in each way a server can; the second one serves the
// same release and the session ends installed, naming the server it used.
TEST_F(ServersE2E, NextMirrorTakesOverWhenAServerFails) {
  MakeGame();
  // A stale copy: one stream is another file's, under the listed name.
  const fs::path stale = tmp.path() / "stale";
  fs::copy(release, stale, fs::copy_options::recursive);
  fs::copy_file(release / "f0.bin.bz2", stale / "f1.bin.bz2", fs::copy_options::overwrite_existing);
  enum class How { kDead, kDiesMidFile, kNoBatch, kStaleCopy };
  const struct {
    const char* what;
    How how;
  } cases[] = {{"first server unreachable", How::kDead},
               {"first server drops the big file at every try", How::kDiesMidFile},
               {"mirror without download.php", How::kNoBatch},
               {"first server has a stale copy of one file", How::kStaleCopy}};
  for (const auto& c : cases) {
    FreshInstall();
    run.status.captions.clear();
    FaultServer first(c.how == How::kStaleCopy ? stale : release);
    FaultServer second(release);
    std::string firstUrl = first.BaseUrl();
    if (c.how == How::kDead) firstUrl = DeadUrl();
    if (c.how == How::kDiesMidFile) {
      first.Plan("big.pak.bz2",
                 {{Kind::Drop, 100}, {Kind::Drop, 100}, {Kind::Drop, 100}, {Kind::Drop, 100}});
    }
    if (c.how == How::kNoBatch) {
      // The first server fails the batch; the mirror is plain file hosting.
      first.Plan("download.php", {{Kind::Busy}, {Kind::Busy}, {Kind::Busy}, {Kind::Busy}});
      second.Plan("download.php", {{Kind::NoBatch}, {Kind::NoBatch}});
    }
    run.mirrors = {second.BaseUrl()};
    EXPECT_EQ(run.Run(TextCodec::Ascii(firstUrl), install, stored), 6) << c.what << run.Boxes();
    EXPECT_TRUE(run.boxes.Boxes().empty()) << c.what << run.Boxes();
    ExpectInstalledLikeGame(c.what);
    EXPECT_TRUE(run.Showed(u"Downloading from " + TextCodec::Ascii(second.BaseUrl()))) << c.what;
    if (c.how == How::kStaleCopy) {
      // Only the file that did not match came from the mirror.
      EXPECT_EQ(second.Count("download.php"), 1) << c.what;
      ASSERT_EQ(second.Requests().back().files, "f1.bin.bz2") << c.what;
    }
    if (c.how == How::kNoBatch) {
      EXPECT_EQ(second.Count("download.php"), 1) << c.what;
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(second.Count("f" + std::to_string(i) + ".bin.bz2"), 1) << c.what;
      }
    }
    // The next start begins at the first server again.
    if (c.how == How::kDiesMidFile) {
      first.ClearLog();
      second.ClearLog();
      EXPECT_EQ(run.Run(TextCodec::Ascii(firstUrl), install, stored), 7) << c.what;
      EXPECT_EQ(first.Count("files.xml"), 1);
      EXPECT_EQ(second.Count("files.xml"), 0);
    }
  }
}

// A mirror must serve the release the session took: one with another
// timestamp, or a list whose signature does not verify, is not used, and the
// failure of the first server is what the player is told.
TEST_F(ServersE2E, MirrorWithAnotherReleaseIsNotUsed) {
  const fs::path keyFile = tmp.path() / "publisher.key";
  std::string out;
  ASSERT_EQ(RunProgram({Bin("publish"), "--keygen", keyFile.string()}, &out), 0) << out;
  const Result<Signing::PublicKey> key =
      Signing::PublicKeyFromPem(ReadFile(Signing::PublicKeyFileFor(keyFile)));
  ASSERT_TRUE(key);
  WriteFile(game / "a.bin", RandomBytes(30000, 1));
  WriteFile(game / "c.pak", RandomBytes(200000, 2));
  const auto publishSigned = [&] {
    ASSERT_EQ(RunProgram({Bin("publish"), game.string(), release.string(), "--quiet", "-1",
                          "--sign", keyFile.string()},
                         &out),
              0)
        << out;
  };
  publishSigned();
  const fs::path older = tmp.path() / "older";
  fs::copy(release, older, fs::copy_options::recursive);
  WriteFile(game / "b.bin", RandomBytes(100, 3));
  publishSigned();
  const fs::path tampered = tmp.path() / "tampered";
  fs::copy(release, tampered, fs::copy_options::recursive);
  std::string text = ReadFile(tampered / "files.xml");
  text[text.find("size=\"") + 6] ^= 1;
  WriteFile(tampered / "files.xml", text);
  run.trustedKeys.keys = {*key};

  for (const auto& [what, mirrorRelease] :
       {std::pair{"older release", older}, std::pair{"tampered signed release", tampered}}) {
    FreshInstall();
    FaultServer first(release);
    FaultServer mirror(mirrorRelease);
    first.Plan(
        "download.php",
        {{Kind::ServerError}, {Kind::ServerError}, {Kind::ServerError}, {Kind::ServerError}});
    run.mirrors = {mirror.BaseUrl()};
    EXPECT_EQ(run.Run(TextCodec::Ascii(first.BaseUrl()), install, stored), 3) << what;
    EXPECT_TRUE(run.HasBoxCaptioned(
        "Unable to download...",
        "a.bin\n" + first.BaseUrl() + "download.php\nThe server answered with status 500"))
        << what << run.Boxes();
    EXPECT_EQ(mirror.Count("files.xml"), 1) << what;
    EXPECT_EQ(mirror.Requests().size(), 1u) << what;
    EXPECT_FALSE(fs::exists(install / "data.dat")) << what;
  }

  // The first server's list tampered with: the release comes from the second.
  FreshInstall();
  FaultServer first(tampered);
  FaultServer second(release);
  run.mirrors = {second.BaseUrl()};
  EXPECT_EQ(run.Run(TextCodec::Ascii(first.BaseUrl()), install, stored), 6) << run.Boxes();
  EXPECT_TRUE(run.boxes.Boxes().empty()) << run.Boxes();
  EXPECT_EQ(first.Count("download.php"), 0);
  EXPECT_EQ(ReadFile(install / "b.bin"), ReadFile(game / "b.bin"));
}

// The mirrors packsmith writes reach the launcher: with its base address
// dead, the headless launcher installs from the mirror and says so.
TEST_F(ServersE2E, HeadlessLauncherUsesThePacksmithMirrors) {
  WriteSmallGame(game);
  Publish();
  UpdateServer mirror(release);
  const std::string dead = DeadUrl();
  ASSERT_NO_FATAL_FAILURE(InstallLauncher(dead));
  std::string out;
  ASSERT_EQ(RunProgram({Bin("packsmith"), "set", Launcher().string(), "--base-url", dead,
                        "--game-path", "game.sh", "--shortcut-name", "", "--skip-shortcut", "1",
                        "--backup", "0", "--mirror", TextCodec::Utf8(mirror.BaseUrl())},
                       &out),
            0)
      << out;
  EXPECT_EQ(
      RunProgram({Launcher().string(), "--headless"}, &out, install, {"QUARNEL_RETRY_DELAYS=0.02"}),
      0)
      << out;
  EXPECT_NE(out.find("Downloading from " + TextCodec::Utf8(mirror.BaseUrl())), std::string::npos)
      << out;
  EXPECT_NE(out.find("You may start the game"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(install / "readme.txt"), "hello\n");
}

}  // namespace

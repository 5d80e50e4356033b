// The update session against the real publish and update-server.
#include <gtest/gtest.h>
#include <httplib.h>

#include <pugixml.hpp>

#include "e2e/SessionE2ESupport.h"
#include "session/Decoder.h"
#include "session/SelfUpdate.h"

namespace {
using namespace SessionE2E;

constexpr int64_t kMiB = 1048576;

struct SessionE2ETest : SessionFixture {
  void Publish(const std::string& rules = "critical *.crit\nonce config.ini\n",
               const char* level = "-9") {
    PublishGame(rules, level);
  }

  void MakeGame() {
    WriteFile(game / "game.sh", "#!/bin/sh\necho \"$__mossgate__\"\n");
    WriteFile(game / "engine.crit", RandomBytes(5000, 1));
    WriteFile(game / "config.ini", "volume=5\n");
    WriteFile(game / "empty.dat", "");
    WriteFile(game / "data" / "maps" / "map 1;x.pak", RandomBytes(70000, 2));
    WriteFile(game / "data" / "ünïcode.txt", "text\n");
    for (int i = 0; i < 12; ++i) {
      WriteFile(game / "data" / ("f" + std::to_string(i) + ".bin"), RandomBytes(3000 + i, 10 + i));
    }
  }

  int64_t ManifestTimestamp() {
    pugi::xml_document doc;
    doc.load_file((release / "files.xml").c_str());
    return static_cast<int64_t>(std::stoull(
        doc.document_element().first_child().attribute("timestamp").value(), nullptr, 16));
  }

  // Every file of the game folder is in the installation with the same bytes.
  void ExpectInstalledLikeGame() {
    for (const auto& e : fs::recursive_directory_iterator(game)) {
      if (!e.is_regular_file()) continue;
      const fs::path rel = fs::relative(e.path(), game);
      EXPECT_EQ(ReadFile(install / rel), ReadFile(e.path())) << rel;
      EXPECT_FALSE(fs::exists(FileSink::TemporaryFor(install / rel))) << rel;
    }
  }

  void ExpectFinishedViews() {
    EXPECT_TRUE(run.start.Enabled());
    EXPECT_TRUE(run.full.Enabled());
    EXPECT_EQ(run.total.Position(), 1);
    EXPECT_EQ(run.total.Max(), 1);
    EXPECT_EQ(run.file.Position(), 1);
    EXPECT_FALSE(run.download.Visible());
    EXPECT_FALSE(run.speed.Visible());
    EXPECT_TRUE(run.download.Caption().empty());
    ASSERT_FALSE(run.taskbar.states.empty());
    EXPECT_EQ(run.taskbar.states.back(), TaskbarState::NoProgress);
  }

  // The .bz2 requests the server answered since the last ClearLog.
  static int Posts(UpdateServer& s) { return s.Count("POST \"/download.php\""); }
  static int Gets(UpdateServer& s) { return s.Count(".bz2\" "); }
};

TEST_F(SessionE2ETest, FreshInstallQuickCheckAndRepairs) {
  MakeGame();
  Publish();
  UpdateServer server(release);

  EXPECT_EQ(run.Run(server.BaseUrl(), install, stored), 6) << run.Boxes();
  EXPECT_TRUE(run.boxes.Boxes().empty()) << run.Boxes();
  EXPECT_EQ(run.status.Caption(), u"You may start the game");
  const auto& said = run.status.captions;
  EXPECT_NE(std::find(said.begin(), said.end(), u"Checking files"), said.end());
  EXPECT_TRUE(std::any_of(said.begin(), said.end(),
                          [](const Text& t) { return t.rfind(u"Downloading ", 0) == 0; }));
  const auto& states = run.taskbar.states;
  EXPECT_NE(std::find(states.begin(), states.end(), TaskbarState::Normal), states.end());
  ExpectInstalledLikeGame();
  ExpectFinishedViews();
  const int64_t timestamp = ManifestTimestamp();
  EXPECT_EQ(stored, timestamp);
  ASSERT_EQ(fs::file_size(install / "data.dat"), 8u);
  EXPECT_EQ(ReadFile(install / "data.dat"),
            std::string(reinterpret_cast<const char*>(&timestamp), 8));
  EXPECT_NE(fs::status(install / "game.sh").permissions() & fs::perms::owner_exec, fs::perms::none);

  // Second start: nothing to fetch.
  server.ClearLog();
  EXPECT_EQ(run.Run(server.BaseUrl(), install, stored), 7);
  EXPECT_EQ(run.status.Caption(), u"All files are up to date");
  EXPECT_EQ(Posts(server) + Gets(server), 0);
  ExpectFinishedViews();

  // A changed critical file is repaired at the next start; a changed ordinary
  // file and a changed once file are left alone by the quick check.
  WriteFile(install / "engine.crit", "tampered");
  WriteFile(install / "data" / "f3.bin", std::string(3003, 'x'));
  WriteFile(install / "config.ini", "volume=11\n");
  fs::remove(install / "data.dat");
  EXPECT_EQ(run.Run(server.BaseUrl(), install, stored), 6) << run.Boxes();
  EXPECT_EQ(ReadFile(install / "engine.crit"), ReadFile(game / "engine.crit"));
  EXPECT_EQ(ReadFile(install / "data" / "f3.bin"), std::string(3003, 'x'));
  EXPECT_FALSE(fs::exists(install / "data.dat"));  // the manifest was not newer

  // The full check repairs the ordinary file; the once file is never replaced.
  EXPECT_EQ(run.Run(server.BaseUrl(), install, stored, true), 6) << run.Boxes();
  EXPECT_EQ(ReadFile(install / "data" / "f3.bin"), ReadFile(game / "data" / "f3.bin"));
  EXPECT_EQ(ReadFile(install / "config.ini"), "volume=11\n");

  // A missing once file is created again.
  fs::remove(install / "config.ini");
  EXPECT_EQ(run.Run(server.BaseUrl(), install, stored), 6);
  EXPECT_EQ(ReadFile(install / "config.ini"), "volume=5\n");

  // A newer release brings a full check: the changed ordinary file is repaired
  // and the new timestamp is stored.
  WriteFile(install / "data" / "f5.bin", std::string(3005, 'y'));
  WriteFile(game / "data" / "new.txt", "new in this release");
  Publish();
  const int64_t newer = ManifestTimestamp();
  ASSERT_NE(newer, timestamp);
  EXPECT_EQ(run.Run(server.BaseUrl(), install, stored), 6) << run.Boxes();
  ExpectInstalledLikeGame();
  EXPECT_EQ(stored, newer);
  EXPECT_EQ(ReadFile(install / "data.dat"), std::string(reinterpret_cast<const char*>(&newer), 8));
}

TEST_F(SessionE2ETest, BigEntriesByGetSmallOnesInBatches) {
  for (const char* name : {"big", "exact", "s1", "s2", "s3", "s4"}) {
    WriteFile(game / name, std::string("content of ") + name);
  }
  Publish("");
  // The sizes decide the requests; the real streams stay small.
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file((release / "files.xml").c_str()));
  const std::map<std::string, int64_t> sizes = {{"big", 10485761}, {"exact", 1 * kMiB},
                                                {"s1", 8 * kMiB},  {"s2", 8 * kMiB},
                                                {"s3", 8 * kMiB},  {"s4", 1 * kMiB}};
  for (pugi::xml_node n : doc.document_element().children()) {
    const std::string path = n.attribute("path").value();
    if (sizes.count(path)) n.attribute("size").set_value(static_cast<long long>(sizes.at(path)));
  }
  ASSERT_TRUE(doc.save_file((release / "files.xml").c_str()));
  UpdateServer server(release);

  EXPECT_EQ(run.Run(server.BaseUrl(), install, stored), 6) << run.Boxes();
  ExpectInstalledLikeGame();
  EXPECT_EQ(server.Count("GET \"/big.bz2\""), 1);
  // Batches are cut in list order once the sum passes 20 MiB.
  EXPECT_EQ(Posts(server), 2);

  // An entry of exactly 10 MiB goes into a batch.
  for (pugi::xml_node n : doc.document_element().children()) {
    if (n.attribute("path")) n.attribute("size").set_value(static_cast<long long>(10485760));
  }
  ASSERT_TRUE(doc.save_file((release / "files.xml").c_str()));
  server.ClearLog();
  EXPECT_EQ(run.Run(server.BaseUrl(), install, stored, true), 7);
  for (const char* name : {"big", "s1"}) fs::remove(install / name);
  EXPECT_EQ(run.Run(server.BaseUrl(), install, stored), 6);
  EXPECT_EQ(Gets(server), 0);
  EXPECT_EQ(Posts(server), 1);
}

TEST_F(SessionE2ETest, ManySmallFilesGoInOneLongBatch) {
  // The names of one batch far exceed 8 KiB of form body.
  for (int i = 0; i < 400; ++i) {
    WriteFile(game / "a folder with a long name" / ("file number " + std::to_string(i) + ".txt"),
              "file " + std::to_string(i));
  }
  Publish("");
  UpdateServer server(release);
  EXPECT_EQ(run.Run(server.BaseUrl(), install, stored), 6) << run.Boxes();
  EXPECT_EQ(Posts(server), 1);
  ExpectInstalledLikeGame();
}

TEST_F(SessionE2ETest, ServerStoppedMidFileKeepsTheOldFile) {
  WriteFile(game / "big.pak", RandomBytes(14 * kMiB, 4));
  WriteFile(game / "small.txt", "small");
  Publish("", "-1");
  WriteFile(install / "big.pak", "the old big file");
  stored = 0;
  UpdateServer server(release);
  run.onProgress = [&] {
    if (run.file.Position() > 2 * kMiB) server.Stop(SIGKILL);
  };
  EXPECT_EQ(run.Run(server.BaseUrl(), install, stored), 3);
  EXPECT_TRUE(run.HasBox("Unable to download...", "big.pak")) << run.Boxes();
  EXPECT_EQ(run.status.Caption(), u"Could not update files");
  EXPECT_EQ(ReadFile(install / "big.pak"), "the old big file");
  // The whole blocks that arrived stay under the temporary name with their
  // record, for the next start to go on from (our own decoder only).
  const bool resumable = StreamDecoder::EngineFromEnvironment() == StreamDecoder::Engine::kParallel;
  EXPECT_EQ(fs::exists(FileSink::TemporaryFor(install / "big.pak")), resumable);
  EXPECT_EQ(Resume::Decode(ReadFile(Resume::RecordFor(install / "big.pak"))).has_value(),
            resumable);
  EXPECT_FALSE(fs::exists(install / "data.dat"));
  EXPECT_EQ(stored, 0);
  ExpectFinishedViews();
}

TEST_F(SessionE2ETest, CorruptAndTrailingStreamsFailThePhase) {
  WriteFile(game / "a.bin", RandomBytes(200000, 8));
  Publish("");
  std::string bz = ReadFile(release / "a.bin.bz2");
  {
    std::string corrupt = bz;
    corrupt[corrupt.size() / 2] ^= 0x40;
    WriteFile(release / "a.bin.bz2", corrupt);
    UpdateServer server(release);
    EXPECT_EQ(run.Run(server.BaseUrl(), install, stored), 3);
    EXPECT_TRUE(run.HasBox("BZ_Error: -")) << run.Boxes();
    EXPECT_TRUE(run.HasBox("Unable to download...", "a.bin")) << run.Boxes();
    EXPECT_FALSE(fs::exists(install / "a.bin"));
    EXPECT_FALSE(fs::exists(install / "data.dat"));
  }
  {
    WriteFile(release / "a.bin.bz2", bz + "extra bytes");
    UpdateServer server(release);
    EXPECT_EQ(run.Run(server.BaseUrl(), install, stored), 3);
    EXPECT_TRUE(run.HasBox("BZ_Error: -2")) << run.Boxes();
    // The failure names the last entry, whose stream the extra bytes followed.
    EXPECT_TRUE(run.HasBoxCaptioned("Unable to download...", "a.bin")) << run.Boxes();
    EXPECT_FALSE(fs::exists(install / "data.dat"));
    EXPECT_EQ(stored, 0);
  }
}

TEST_F(SessionE2ETest, DigestMismatchIsNotInstalledAndFailsThePhase) {
  WriteFile(game / "a.txt", "aaa");
  WriteFile(game / "b.txt", "bbb");
  WriteFile(game / "c.txt", "ccc");
  Publish("");
  // Other bytes of the same length: within its rawsize, but not its digest.
  WriteFile(release / "b.txt.bz2", Bz2("bbx"));
  UpdateServer server(release);
  EXPECT_EQ(run.Run(server.BaseUrl(), install, stored), 3);
  EXPECT_TRUE(run.HasBox("b.txt", "Hashes mismatch!")) << run.Boxes();
  EXPECT_EQ(ReadFile(install / "a.txt"), "aaa");
  EXPECT_EQ(ReadFile(install / "c.txt"), "ccc");  // the rest of the batch is still written
  EXPECT_FALSE(fs::exists(install / "b.txt"));
  EXPECT_FALSE(fs::exists(install / "data.dat"));
  // The next start repairs it.
  WriteFile(release / "b.txt.bz2", Bz2("bbb"));
  EXPECT_EQ(run.Run(server.BaseUrl(), install, stored), 6) << run.Boxes();
  EXPECT_EQ(ReadFile(install / "b.txt"), "bbb");
}

TEST_F(SessionE2ETest, ManifestProblems) {
  fs::create_directories(release);
  UpdateServer server(release);
  {
    // Not XML: the parser's box, then the missing timestamp ends the session
    // as a failed one, with the buttons back.
    WriteFile(release / "files.xml", "not xml at all");
    EXPECT_EQ(run.Run(server.BaseUrl(), install, stored), 3);
    EXPECT_TRUE(run.HasBox("Error in XML file!")) << run.Boxes();
    EXPECT_TRUE(run.HasBox("Error", "The update list has no valid release timestamp"))
        << run.Boxes();
    EXPECT_FALSE(run.aborted);
    EXPECT_TRUE(run.start.Enabled());
  }
  {
    // Well-formed lists without a usable release timestamp: the box says what
    // is wrong in the list, and the session ends with the usual final status.
    for (const char* text : {"<files><file path=\"a\" hash=\"00\" size=\"1\"/></files>",
                             "<files><release/><file path=\"a\" hash=\"00\" size=\"1\"/></files>",
                             "<files><release timestamp=\"\"/></files>",
                             "<files><release timestamp=\"0x1\"/></files>"}) {
      WriteFile(release / "files.xml", text);
      EXPECT_EQ(run.Run(server.BaseUrl(), install, stored), 3) << text;
      ASSERT_EQ(run.boxes.Boxes().size(), 1u) << text << run.Boxes();
      EXPECT_TRUE(run.HasBoxCaptioned("Error", "The update list has no valid release timestamp"))
          << text << run.Boxes();
      EXPECT_EQ(run.status.Caption(), u"Could not update files") << text;
      EXPECT_FALSE(run.aborted) << text;
      EXPECT_TRUE(run.start.Enabled()) << text;
      EXPECT_FALSE(fs::exists(install / "data.dat")) << text;
    }
  }
  {
    // A manifest cut off in transfer goes on with what the parser built.
    WriteFile(release / "files.xml", "<files><release timestamp=\"1\"/><file path=\"a\"");
    EXPECT_EQ(run.Run(server.BaseUrl(), install, stored), 7);
    EXPECT_TRUE(run.HasBox("Error in XML file!")) << run.Boxes();
    EXPECT_FALSE(run.aborted);
    fs::remove(install / "data.dat");
    stored = 0;
  }
  {
    // No timestamp, or none that reads: the box says what is wrong with the
    // manifest and the session ends with its usual failed status.
    for (const char* xml :
         {"<files><release/></files>", "<files><release timestamp=\"soon\"/></files>"}) {
      WriteFile(release / "files.xml", xml);
      EXPECT_EQ(run.Run(server.BaseUrl(), install, stored), 3) << xml;
      EXPECT_TRUE(run.HasBox("Error", "The update list has no valid release timestamp"))
          << xml << run.Boxes();
      EXPECT_FALSE(run.aborted) << xml;
      EXPECT_EQ(run.status.Caption(), u"Could not update files") << xml;
      EXPECT_FALSE(fs::exists(install / "data.dat")) << xml;
    }
  }
  {
    WriteFile(game / "ok.txt", "fine");
    Publish("");
    std::string xml = ReadFile(release / "files.xml");
    const std::string hash = SelfUpdate::DigestText(Md5Of("evil"));
    std::string evil = "<file path=\"..\\evil.txt\" hash=\"" + hash +
                       "\" size=\"40\"/><file path=\"/tmp/abs.txt\" hash=\"" + hash +
                       "\" size=\"40\"/>";
    // Names that would change on the way in: cut at a NUL, not UTF-8, two lines.
    for (const char* changed : {"cut&#0;.txt", "bad\xFF.txt", "two&#10;lines.txt"}) {
      evil += "<file path=\"" + std::string(changed) + "\" hash=\"" + hash + "\" size=\"40\"/>";
    }
    xml.insert(xml.rfind("</"), evil);
    WriteFile(release / "files.xml", xml);
    EXPECT_EQ(run.Run(server.BaseUrl(), install, stored), 6) << run.Boxes();
    EXPECT_TRUE(run.HasBox("Error in XML file!", "..\\evil.txt")) << run.Boxes();
    EXPECT_TRUE(run.HasBox("Error in XML file!", "/tmp/abs.txt")) << run.Boxes();
    for (const char* reason : {"NUL in path", "not valid UTF-8", "control character"}) {
      EXPECT_TRUE(run.HasBox("Error in XML file!", reason)) << reason << run.Boxes();
    }
    for (const char* written : {"cut", "bad\xEF\xBF\xBD.txt", "two\nlines.txt", "two lines.txt"}) {
      EXPECT_FALSE(fs::exists(install / written)) << written;
    }
    EXPECT_EQ(ReadFile(install / "ok.txt"), "fine");
    EXPECT_FALSE(fs::exists(tmp.path() / "evil.txt"));
  }
}

TEST_F(SessionE2ETest, UnreachableServerAndBackupFolder) {
  {
    UpdateServer server(tmp.path());
    const Text url = server.BaseUrl();
    server.Stop(SIGTERM);
    EXPECT_EQ(run.Run(url, install, stored), 3);
    EXPECT_TRUE(run.HasBox("Unable to download...", TextCodec::Utf8(url) + "files.xml"))
        << run.Boxes();
    EXPECT_EQ(run.status.Caption(), u"Could not update files");
    ExpectFinishedViews();
  }
  WriteFile(game / "a.txt", "a");
  Publish("");
  UpdateServer server(release);
  WriteFile(install / "backup" / "old.txt", "old");
  EXPECT_EQ(run.Run(server.BaseUrl(), install, stored, false, true), 6);  // newer: full check
  EXPECT_TRUE(fs::is_directory(install / "backup"));
  EXPECT_TRUE(fs::is_empty(install / "backup"));
  WriteFile(install / "backup" / "kept.txt", "kept");
  EXPECT_EQ(run.Run(server.BaseUrl(), install, stored, false, true), 7);  // quick check
  EXPECT_TRUE(fs::exists(install / "backup" / "kept.txt"));
}

TEST_F(SessionE2ETest, HeadlessLauncherRunsOneSession) {
  MakeGame();
  Publish();
  UpdateServer server(release);
  ASSERT_NO_FATAL_FAILURE(InstallLauncher(TextCodec::Utf8(server.BaseUrl())));
  const fs::path launcher = Launcher();
  std::string out;
  EXPECT_EQ(RunProgram({launcher.string(), "--headless"}, &out, install), 0) << out;
  EXPECT_NE(out.find("You may start the game"), std::string::npos) << out;
  ExpectInstalledLikeGame();
  EXPECT_EQ(fs::file_size(install / "data.dat"), 8u);

  EXPECT_EQ(RunProgram({launcher.string(), "--headless"}, &out, install), 0) << out;
  EXPECT_NE(out.find("All files are up to date"), std::string::npos) << out;

  WriteFile(install / "data" / "f1.bin", "changed");
  EXPECT_EQ(RunProgram({launcher.string(), "--headless", "--full-check"}, &out, install), 0);
  EXPECT_NE(out.find("You may start the game"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(install / "data" / "f1.bin"), ReadFile(game / "data" / "f1.bin"));

  server.Stop(SIGTERM);
  EXPECT_EQ(RunProgram({launcher.string(), "--headless"}, &out, install), 1);
  EXPECT_NE(out.find("Unable to download...: " + TextCodec::Utf8(server.BaseUrl())),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Could not update files"), std::string::npos) << out;
}

// A server whose download.php answers with an error page a given number of
// times before it serves the batch like the real one.
class FlakyServer {
 public:
  FlakyServer(const fs::path& release, int errorPages) : release_(release), errors_(errorPages) {
    server_.Get("/files.xml", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(ReadFile(release_ / "files.xml"), "text/xml");
    });
    server_.Post("/download.php", [this](const httplib::Request& req, httplib::Response& res) {
      ++posts;
      if (errors_-- > 0) {
        // Not a busy server (that one is tried again after a wait): an error
        // page that says all is well.
        res.status = 200;
        res.set_content("<html>Internal Server Error</html>", "text/html");
        return;
      }
      std::string body;
      std::string list = httplib::detail::decode_url(req.body.substr(6), true);
      firstNames.push_back(list.substr(0, list.find(';')));
      size_t start = 0;
      while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        std::string name = list.substr(start, end - start);
        for (char& c : name) {
          if (c == '\\') c = '/';
        }
        body += ReadFile(release_ / name);
        start = end + 1;
      }
      res.set_content(body, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FlakyServer() {
    server_.stop();
    thread_.join();
  }
  Text BaseUrl() const {
    return TextCodec::Ascii("http://127.0.0.1:" + std::to_string(port_) + "/");
  }
  std::atomic<int> posts{0};
  std::vector<std::string> firstNames;

 private:
  fs::path release_;
  std::atomic<int> errors_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(SessionE2ETest, ErrorPageGetsExactlyOneRetry) {
  WriteFile(game / "a.txt", "aaa");
  WriteFile(game / "b.txt", "bbb");
  Publish("");
  {
    FlakyServer server(release, 1);
    EXPECT_EQ(run.Run(server.BaseUrl(), install, stored), 6) << run.Boxes();
    EXPECT_EQ(server.posts, 2);
    EXPECT_TRUE(run.boxes.Boxes().empty()) << run.Boxes();  // an error page shows no box
    ExpectInstalledLikeGame();
  }
  fs::remove_all(install);
  fs::create_directories(install);
  stored = 0;
  {
    FlakyServer server(release, 2);
    EXPECT_EQ(run.Run(server.BaseUrl(), install, stored), 3);
    EXPECT_EQ(server.posts, 2);
    ASSERT_EQ(run.boxes.Boxes().size(), 1u) << run.Boxes();
    EXPECT_EQ(run.boxes.Boxes()[0].caption, u"Unable to download...");
    EXPECT_TRUE(run.boxes.Boxes()[0].text == u"a.txt" || run.boxes.Boxes()[0].text == u"b.txt");
    EXPECT_FALSE(fs::exists(install / "data.dat"));
    EXPECT_EQ(stored, 0);
  }
}

}  // namespace

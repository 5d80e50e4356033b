// The session against damaged or hostile releases: what it refuses, what it
// bounds, and what it leaves behind.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <pugixml.hpp>

#include "e2e/SessionE2ESupport.h"
#include "session/Decoder.h"
#include "session/Status.h"

namespace {
using namespace SessionE2E;

struct HostileInput : SessionFixture {
  void SetUp() override {
    SessionFixture::SetUp();
    fs::create_directories(game);
  }

  void Publish() { PublishGame("", ""); }

  // Sets an attribute of the entry with this path in files.xml.
  void SetAttribute(const std::string& path, const char* name, const std::string& value) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file((release / "files.xml").c_str()));
    bool found = false;
    for (pugi::xml_node n : doc.document_element().children()) {
      if (path != n.attribute("path").value()) continue;
      pugi::xml_attribute a = n.attribute(name);
      if (!a) a = n.append_attribute(name);
      a.set_value(value.c_str());
      found = true;
    }
    ASSERT_TRUE(found) << path;
    ASSERT_TRUE(doc.save_file((release / "files.xml").c_str(), "", pugi::format_raw));
  }

  static int Requests(UpdateServer& s) {
    return s.Count("POST \"/download.php\"") + s.Count(".bz2\" ");
  }
};

// A stream that decodes to more than the entry's rawsize is stopped at the
// bound and leaves nothing: neither the file nor its partial download.
TEST_F(HostileInput, StreamPastItsRawsizeIsStoppedAndDeleted) {
  WriteFile(game / "a.bin", std::string(1000, 'a'));
  WriteFile(game / "b.txt", "b");
  Publish();
  // 8 MB of zeros compress to a few hundred bytes.
  WriteFile(release / "a.bin.bz2", Bz2(std::string(8000000, '\0')));
  UpdateServer server(release);
  EXPECT_EQ(run.Run(server.BaseUrl(), install, stored), 3) << run.Boxes();
  EXPECT_TRUE(run.HasBoxCaptioned("a.bin", "decodes to more than the 1000 bytes")) << run.Boxes();
  EXPECT_TRUE(run.HasBoxCaptioned("Unable to download...", "a.bin")) << run.Boxes();
  EXPECT_FALSE(fs::exists(install / "a.bin"));
  EXPECT_FALSE(fs::exists(FileSink::TemporaryFor(install / "a.bin")));
  EXPECT_FALSE(fs::exists(install / "data.dat"));
  EXPECT_EQ(run.status.Caption(), u"Could not update files");
}

// What the files will take is checked before the first request: a shortfall
// names the missing amount and fetches nothing.
TEST_F(HostileInput, NotEnoughFreeSpaceFetchesNothing) {
  WriteFile(game / "a.bin", "a");
  WriteFile(game / "b.bin", "b");
  Publish();
  SetAttribute("a.bin", "rawsize", "9000000000000000000");
  UpdateServer server(release);
  server.ClearLog();
  EXPECT_EQ(run.Run(server.BaseUrl(), install, stored), 3) << run.Boxes();
  ASSERT_EQ(run.boxes.Boxes().size(), 1u) << run.Boxes();
  const std::string text = TextCodec::Utf8(run.boxes.Boxes()[0].text);
  EXPECT_EQ(text.rfind("Not enough free disk space: ", 0), 0u) << text;
  EXPECT_NE(text.find(" GB more needed"), std::string::npos) << text;
  EXPECT_EQ(run.status.Caption(), u"Could not update files");
  EXPECT_EQ(Requests(server), 0);
  EXPECT_FALSE(fs::exists(install / "a.bin"));
  EXPECT_FALSE(fs::exists(install / "b.bin"));

  // The second language's text, when the window shows it.
  run.strings.Assign([] {
    std::vector<Text> s = EnglishStrings();
    s.resize(StringId::kNoSpace + 1);
    s[StringId::kNoSpace] = u"\u0644\u0627 %s";
    return s;
  }());
  EXPECT_EQ(run.Run(server.BaseUrl(), install, stored), 3);
  ASSERT_EQ(run.boxes.Boxes().size(), 1u) << run.Boxes();
  EXPECT_EQ(run.boxes.Boxes()[0].text.rfind(u"\u0644\u0627 ", 0), 0u);
}

TEST_F(HostileInput, ManifestPastItsBoundIsNotRead) {
  fs::create_directories(release);
  std::string huge = "<files><release timestamp=\"1\"/>";
  huge.resize(64 * 1024 * 1024 + 1, ' ');
  WriteFile(release / "files.xml", huge);
  huge.clear();
  UpdateServer server(release);
  EXPECT_EQ(run.Run(server.BaseUrl(), install, stored), 3) << run.Boxes();
  EXPECT_TRUE(run.HasBoxCaptioned("Unable to download...", "larger than 67108864 bytes (64 MiB)"))
      << run.Boxes();
  EXPECT_FALSE(run.aborted);
  EXPECT_FALSE(fs::exists(install / "data.dat"));

  // Without a Content-Length the bound holds as the bytes arrive.
  httplib::Server chunked;
  chunked.Get("/files.xml", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/xml", [](size_t, httplib::DataSink& sink) {
      static const std::string block(1 << 20, ' ');
      for (int i = 0; i < 65; ++i) {
        if (!sink.write(block.data(), block.size())) return false;
      }
      sink.done();
      return true;
    });
  });
  const int port = chunked.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { chunked.listen_after_bind(); });
  while (!chunked.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(
      run.Run(TextCodec::Ascii("http://127.0.0.1:" + std::to_string(port) + "/"), install, stored),
      3)
      << run.Boxes();
  EXPECT_TRUE(run.HasBoxCaptioned("Unable to download...", "larger than 67108864 bytes"))
      << run.Boxes();
  chunked.stop();
  serving.join();
}

// The session does not act on the manifest's HTTP status, but the first box
// after it says what the server answered.
TEST_F(HostileInput, FirstBoxAfterAnErrorStatusNamesIt) {
  fs::create_directories(release);
  UpdateServer server(release);
  EXPECT_EQ(run.Run(server.BaseUrl(), install, stored), 3);
  ASSERT_FALSE(run.boxes.Boxes().empty());
  const std::string first = TextCodec::Utf8(run.boxes.Boxes()[0].text);
  EXPECT_NE(first.find("\nHTTP 404"), std::string::npos) << run.Boxes();
  for (size_t i = 1; i < run.boxes.Boxes().size(); ++i) {
    EXPECT_EQ(TextCodec::Utf8(run.boxes.Boxes()[i].text).find("HTTP 404"), std::string::npos);
  }
  // A good answer adds nothing.
  WriteFile(release / "files.xml", "<files><release timestamp=\"1\"/></files>");
  EXPECT_EQ(run.Run(server.BaseUrl(), install, stored), 7) << run.Boxes();
  EXPECT_TRUE(run.boxes.Boxes().empty()) << run.Boxes();
}

// data.dat goes beside the game program even when its folder does not exist
// yet because nothing had to be downloaded.
TEST_F(HostileInput, DataDatFolderIsCreated) {
  Publish();  // an empty game: a manifest without entries
  UpdateServer server(release);
  EXPECT_EQ(run.Run(server.BaseUrl(), install, stored, false, false, u"bin\\x64\\game.sh"), 7)
      << run.Boxes();
  EXPECT_FALSE(run.aborted);
  EXPECT_EQ(fs::file_size(install / "bin" / "x64" / "data.dat"), 8u);
  EXPECT_NE(stored, 0);
}

// Partial downloads and resume records go at the end of a successful phase,
// whatever entry they were of (every entry is complete then); a failed phase
// removes nothing.
TEST_F(HostileInput, StalePartialFilesAreRemovedAfterASuccessfulPhase) {
  WriteFile(game / "a.txt", "a");
  WriteFile(game / "data" / "b.txt", "b");
  Publish();
  UpdateServer server(release);
  const fs::path stale[] = {
      install / "gone.bin.quarnel-part", install / "data" / "old.pak.quarnel-part",
      install / "data" / "old.pak.quarnel-resume", install / "other" / "deep" / "x.quarnel-part"};
  const fs::path kept[] = {install / "notes.txt"};
  // A current entry's leftovers, in a session that leaves that entry alone.
  const fs::path current[] = {install / "a.txt.quarnel-part", install / "a.txt.quarnel-resume"};
  auto plant = [&] {
    for (const fs::path& p : stale) WriteFile(p, "left over");
    for (const fs::path& p : kept) WriteFile(p, "kept");
  };
  plant();
  server.Stop(SIGTERM);
  EXPECT_EQ(run.Run(server.BaseUrl(), install, stored), 3);
  for (const fs::path& p : stale) EXPECT_TRUE(fs::exists(p)) << p;

  UpdateServer again(release);
  EXPECT_EQ(run.Run(again.BaseUrl(), install, stored), 6) << run.Boxes();
  for (const fs::path& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  for (const fs::path& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_EQ(ReadFile(install / "data" / "b.txt"), "b");

  plant();
  for (const fs::path& p : current) WriteFile(p, "left by a current entry");
  EXPECT_EQ(run.Run(again.BaseUrl(), install, stored), 7) << run.Boxes();
  for (const fs::path& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  for (const fs::path& p : current) EXPECT_FALSE(fs::exists(p)) << p;
  for (const fs::path& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

// Names the launcher keeps for its own files are refused by publish, and a
// release that lists them anyway (made by hand) has those entries skipped with
// their reason: the lock file and a resume record stay the launcher's.
TEST_F(HostileInput, ReservedNamesAreRefusedByPublishAndSkippedByTheLauncher) {
  WriteFile(game / "a.txt", "a");
  WriteFile(game / "data" / "b.txt.quarnel-resume", "a game file");
  std::string out;
  EXPECT_EQ(RunProgram({Bin("publish"), game.string(), release.string(), "--quiet"}, &out), 1)
      << out;
  EXPECT_NE(out.find("b.txt.quarnel-resume\": the launcher keeps this name for itself"),
            std::string::npos)
      << out;
  EXPECT_FALSE(fs::exists(release / "files.xml"));

  fs::remove(game / "data" / "b.txt.quarnel-resume");
  WriteFile(game / "data" / "b.txt", "b");
  Publish();
  // The release lists a.txt's bytes under reserved names as well.
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file((release / "files.xml").c_str()));
  pugi::xml_node a;
  for (pugi::xml_node n : doc.document_element().children()) {
    if (std::string("a.txt") == n.attribute("path").value()) a = n;
  }
  ASSERT_TRUE(a);
  for (const char* name : {".quarnel-launcher.lock", "data\\b.txt.QUARNEL-RESUME"}) {
    pugi::xml_node copy = doc.document_element().append_copy(a);
    copy.attribute("path").set_value(name);
    std::string slashed = name;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    fs::copy_file(release / "a.txt.bz2", release / (slashed + ".bz2"));
  }
  ASSERT_TRUE(doc.save_file((release / "files.xml").c_str(), "", pugi::format_raw));
  WriteFile(install / ".quarnel-launcher.lock", "4242\n");

  UpdateServer server(release);
  EXPECT_EQ(run.Run(server.BaseUrl(), install, stored), 6) << run.Boxes();
  EXPECT_TRUE(run.HasBoxCaptioned("Error in XML file!", "Skipped 2 manifest entries"))
      << run.Boxes();
  EXPECT_TRUE(run.HasBoxCaptioned(
      "Error in XML file!", "\".quarnel-launcher.lock\": reserved name: the launcher's lock file"))
      << run.Boxes();
  EXPECT_EQ(ReadFile(install / "a.txt"), "a");
  EXPECT_EQ(ReadFile(install / "data" / "b.txt"), "b");
  EXPECT_EQ(ReadFile(install / ".quarnel-launcher.lock"), "4242\n");
  EXPECT_FALSE(fs::exists(install / "data" / "b.txt.QUARNEL-RESUME"));
}

}  // namespace

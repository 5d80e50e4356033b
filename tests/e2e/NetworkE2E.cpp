// The session on a bad line: a server that stalls, drops the connection, is
// busy or cannot be reached. Short time-outs and waits keep the runs short.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "e2e/SessionE2ESupport.h"
#include "session/Decoder.h"
#include "support/FaultServer.h"

namespace {
using namespace SessionE2E;
using TestServers::FaultServer;
using Kind = FaultServer::Kind;

constexpr int64_t kMiB = 1048576;

struct NetworkE2ETest : SessionFixture {
  void Publish() { PublishGame("", "-1"); }

  // Lists the entry as bigger than it is, so it is fetched by a GET of its own
  // while its real stream stays small.
  void ListAsBig(const std::string& path) {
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

  int64_t StreamSize(const std::string& path) {
    return static_cast<int64_t>(fs::file_size(release / (path + ".bz2")));
  }

  void ExpectInstalledLikeGame() {
    for (const auto& e : fs::recursive_directory_iterator(game)) {
      if (!e.is_regular_file()) continue;
      const fs::path rel = fs::relative(e.path(), game);
      EXPECT_EQ(ReadFile(install / rel), ReadFile(e.path())) << rel;
    }
  }

  int Retries(int of = 3) const {
    int n = 0;
    for (int i = 1; i <= of; ++i) {
      const Text line = u"Connection lost, retrying in 1 s (" +
                        TextCodec::Ascii(std::to_string(i) + " of " + std::to_string(of)) + u")";
      if (run.Showed(line)) ++n;
    }
    return n;
  }
};

TEST_F(NetworkE2ETest, StalledGetIsTriedAgainThenFailsNamingTheAddress) {
  WriteFile(game / "big.pak", RandomBytes(300000, 1));
  WriteFile(game / "small.txt", "small");
  Publish();
  ListAsBig("big.pak");
  FaultServer server(release);
  const Text url = TextCodec::Ascii(server.BaseUrl());
  // Short, but long enough that a busy machine's pauses are not taken for stalls.
  run.limits.stallMs = 1000;

  server.Plan("big.pak.bz2", {{Kind::Stall, 100000}});
  EXPECT_EQ(run.Run(url, install, stored), 6) << run.Boxes();
  EXPECT_TRUE(run.boxes.Boxes().empty()) << run.Boxes();
  EXPECT_EQ(server.Count("big.pak.bz2"), 2);
  EXPECT_EQ(Retries(), 1);
  // Back to the file's own line once the next try runs.
  EXPECT_EQ(run.status.Caption(), u"You may start the game");
  ExpectInstalledLikeGame();

  // Silent at every try: three more tries, then the phase fails and says why.
  fs::remove(install / "big.pak");
  server.ClearLog();
  server.Plan(
      "big.pak.bz2",
      {{Kind::Stall, 100000}, {Kind::Stall, 0}, {Kind::Stall, 5000}, {Kind::Stall, 200000}});
  EXPECT_EQ(run.Run(url, install, stored), 3);
  EXPECT_EQ(server.Count("big.pak.bz2"), 4);
  EXPECT_EQ(Retries(), 3);
  EXPECT_TRUE(run.HasBox("Unable to download...",
                         "big.pak\n" + server.BaseUrl() +
                             "big.pak.bz2\n"
                             "The server stopped answering: less than one byte a second for 1 s"))
      << run.Boxes();
  EXPECT_EQ(run.status.Caption(), u"Could not update files");
  EXPECT_FALSE(fs::exists(install / "big.pak"));
  EXPECT_TRUE(run.start.Enabled());
}

TEST_F(NetworkE2ETest, DroppedBatchGoesOnFromTheEntryItStoodAt) {
  for (int i = 0; i < 5; ++i) {
    WriteFile(game / ("f" + std::to_string(i) + ".bin"), RandomBytes(40000 + i, 20 + i));
  }
  Publish();
  const std::vector<std::string> order = ManifestOrder();
  ASSERT_EQ(order.size(), 5u);
  std::vector<int64_t> sizes;
  for (const std::string& p : order) sizes.push_back(StreamSize(p));
  FaultServer server(release);
  const Text url = TextCodec::Ascii(server.BaseUrl());

  // Every cut lies inside a later entry than the one before, so each try
  // starts with the whole count again; each answer starts at the entry where
  // the one before broke off.
  const int64_t intoThird = sizes[0] + sizes[1] + 1000;
  const int64_t intoFourth = sizes[2] + 500;  // counted from the third entry
  const int64_t intoFifth = sizes[3] + 3;
  const int64_t atFifthsEnd = sizes[4] - 1;
  server.Plan("download.php", {{Kind::Drop, intoThird},
                               {Kind::Drop, intoFourth},
                               {Kind::Drop, intoFifth},
                               {Kind::Drop, atFifthsEnd}});
  EXPECT_EQ(run.Run(url, install, stored), 6) << run.Boxes();
  ExpectInstalledLikeGame();
  const auto requests = server.Requests();
  std::vector<std::string> firstNames;
  for (const auto& r : requests) {
    if (r.path == "download.php") firstNames.push_back(r.files.substr(0, r.files.find(';')));
  }
  EXPECT_EQ(firstNames,
            (std::vector<std::string>{order[0] + ".bz2", order[2] + ".bz2", order[3] + ".bz2",
                                      order[4] + ".bz2", order[4] + ".bz2"}));
  for (const fs::path& p : fs::directory_iterator(install)) {
    EXPECT_EQ(p.extension(), p.extension() == ".dat" ? ".dat" : ".bin") << p;
  }

  // Four drops inside the same entry: the count runs out and the phase fails.
  fs::remove_all(install);
  fs::create_directories(install);
  stored = 0;
  server.ClearLog();
  server.Plan("download.php",
              {{Kind::Drop, intoThird}, {Kind::Drop, 10}, {Kind::Drop, 10}, {Kind::Drop, 10}});
  EXPECT_EQ(run.Run(url, install, stored), 3);
  EXPECT_EQ(server.Count("download.php"), 4);
  EXPECT_EQ(Retries(), 3);
  EXPECT_TRUE(
      run.HasBox("Unable to download...", order[2] + "\n" + server.BaseUrl() + "download.php\n"))
      << run.Boxes();
  // The entries before the cut are in place; the one it stood at is not.
  EXPECT_EQ(ReadFile(install / order[1]), ReadFile(game / order[1]));
  EXPECT_FALSE(fs::exists(install / order[2]));
  EXPECT_FALSE(fs::exists(FileSink::TemporaryFor(install / order[2])));
  EXPECT_FALSE(fs::exists(install / "data.dat"));
}

TEST_F(NetworkE2ETest, BusyServerIsAskedAgainAfterAWait) {
  WriteFile(game / "a.txt", "aaa");
  WriteFile(game / "b.txt", "bbb");
  Publish();
  FaultServer server(release);
  const Text url = TextCodec::Ascii(server.BaseUrl());

  server.Plan("files.xml", {{Kind::Busy}, {Kind::Busy}});
  server.Plan("download.php", {{Kind::Busy}});
  EXPECT_EQ(run.Run(url, install, stored), 6) << run.Boxes();
  EXPECT_TRUE(run.boxes.Boxes().empty()) << run.Boxes();
  EXPECT_EQ(server.Count("files.xml"), 3);
  EXPECT_EQ(server.Count("download.php"), 2);
  ExpectInstalledLikeGame();

  // Busy at every try: the batch fails after three more, and says so.
  fs::remove(install / "a.txt");
  server.ClearLog();
  server.Plan("download.php", {{Kind::Busy}, {Kind::Busy}, {Kind::Busy}, {Kind::Busy}});
  EXPECT_EQ(run.Run(url, install, stored), 3);
  EXPECT_EQ(server.Count("download.php"), 4);
  EXPECT_TRUE(run.HasBox("Unable to download...", "The server answered with status 503"))
      << run.Boxes();

  // The manifest busy at every try ends the session like an unreachable server.
  server.ClearLog();
  server.Plan("files.xml", {{Kind::Busy}, {Kind::Busy}, {Kind::Busy}, {Kind::Busy}});
  EXPECT_EQ(run.Run(url, install, stored), 3);
  EXPECT_EQ(server.Count("files.xml"), 4);
  EXPECT_TRUE(run.HasBox("Unable to download...",
                         server.BaseUrl() + "files.xml\nThe server answered with status 503"))
      << run.Boxes();
  EXPECT_FALSE(run.aborted);
}

TEST_F(NetworkE2ETest, UnreachableServerIsTriedThreeMoreTimes) {
  std::string deadUrl;
  {
    FaultServer gone(release);
    deadUrl = gone.BaseUrl();
  }
  EXPECT_EQ(run.Run(TextCodec::Ascii(deadUrl), install, stored), 3);
  EXPECT_EQ(Retries(), 3);
  EXPECT_FALSE(run.Showed(u"Connection lost, retrying in 1 s (4 of 3)"));
  EXPECT_TRUE(run.HasBox("Unable to download...", deadUrl + "files.xml\n")) << run.Boxes();
  EXPECT_EQ(run.status.Caption(), u"Could not update files");

  // No tries at all when the schedule is empty.
  run.status.captions.clear();
  run.retries = Retry::Schedule{{}};
  EXPECT_EQ(run.Run(TextCodec::Ascii(deadUrl), install, stored), 3);
  EXPECT_EQ(Retries(), 0);
}

// A cap paces the transfer from its first byte: neither a burst followed by a
// long pause nor the launcher's own waits may count as the server's silence.
// At 16K the file takes ten times the stall limit. At 1M it is bigger than
// what a cap that reads the socket's contents at once and then waits takes in
// one go (a megabyte and more), so such a cap's pause outlasts the 1 s limit.
TEST_F(NetworkE2ETest, SpeedCapNeverCountsAsAStall) {
  const struct {
    const char* rate;
    size_t size;
  } cases[] = {{"16K", 160000}, {"1M", 4000000}};
  int seed = 5;
  for (const auto& c : cases) {
    fs::remove_all(install);
    fs::create_directories(install);
    WriteFile(game / "big.pak", RandomBytes(c.size, seed++));
    Publish();
    ListAsBig("big.pak");
    UpdateServer server(release);
    ASSERT_NO_FATAL_FAILURE(InstallLauncher(TextCodec::Utf8(server.BaseUrl())));
    std::string out;
    EXPECT_EQ(RunProgram({Launcher().string(), "--headless", "--max-speed", c.rate}, &out, install,
                         {"QUARNEL_STALL_TIMEOUT=1", "QUARNEL_RETRY_DELAYS=0.1,0.1,0.1"}),
              0)
        << c.rate << out;
    EXPECT_EQ(out.find("retrying"), std::string::npos) << c.rate << out;
    EXPECT_EQ(out.find("stopped answering"), std::string::npos) << c.rate << out;
    EXPECT_NE(out.find("You may start the game"), std::string::npos) << c.rate << out;
    // One request: no stall was seen, so nothing was asked for again.
    EXPECT_EQ(server.Count("big.pak.bz2"), 1) << c.rate;
    ExpectInstalledLikeGame();
  }
}

// The real launcher reads its time-outs, waits and speed cap from its options
// and environment.
TEST_F(NetworkE2ETest, HeadlessLauncherOptionsAndEnvironment) {
  WriteFile(game / "big.pak", RandomBytes(200000, 3));
  WriteFile(game / "a.txt", "aaa");
  Publish();
  ListAsBig("big.pak");
  FaultServer server(release);
  ASSERT_NO_FATAL_FAILURE(InstallLauncher(server.BaseUrl()));
  const fs::path launcher = Launcher();
  std::string out;
  const std::vector<std::string> quick = {"QUARNEL_STALL_TIMEOUT=1",
                                          "QUARNEL_RETRY_DELAYS=0.1,0.1,0.1"};

  const struct {
    const char* rate;
    const char* message;
  } refused[] = {{"15K", "below 16K"}, {"fast", "is not a rate"}, {"5MB", "is not a rate"}};
  for (const auto& c : refused) {
    EXPECT_EQ(RunProgram({launcher.string(), "--headless", "--max-speed", c.rate}, &out, install),
              2)
        << c.rate;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(server.Count("files.xml"), 0) << c.rate;
  }

  // A bad variable (from a desktop entry, say) is reported and the run goes on
  // without a cap; the stall of the big file is tried again after the wait.
  server.Plan("big.pak.bz2", {{Kind::Stall, 1000}});
  std::vector<std::string> env = quick;
  env.push_back("QUARNEL_MAX_SPEED=lots");
  EXPECT_EQ(RunProgram({launcher.string(), "--headless"}, &out, install, env), 0) << out;
  EXPECT_NE(out.find("QUARNEL_MAX_SPEED: \"lots\" is not a rate"), std::string::npos) << out;
  EXPECT_NE(out.find("Connection lost, retrying in 1 s (1 of 3)"), std::string::npos) << out;
  EXPECT_NE(out.find("You may start the game"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(install / "big.pak"), ReadFile(game / "big.pak"));

  // A cap from the option or the variable still installs everything.
  for (const auto& [args, variable] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--max-speed", "2M"}, ""}, {{}, "QUARNEL_MAX_SPEED=500K"}}) {
    fs::remove(install / "big.pak");
    fs::remove(install / "a.txt");
    std::vector<std::string> argv = {launcher.string(), "--headless"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> vars = quick;
    if (!variable.empty()) vars.push_back(variable);
    EXPECT_EQ(RunProgram(argv, &out, install, vars), 0) << out;
    EXPECT_EQ(out.find("QUARNEL_MAX_SPEED:"), std::string::npos) << out;
    ExpectInstalledLikeGame();
  }

  // A stall at every try: the message names the address and the stall.
  fs::remove(install / "big.pak");
  server.Plan("big.pak.bz2",
              {{Kind::Stall, 10}, {Kind::Stall, 10}, {Kind::Stall, 10}, {Kind::Stall, 10}});
  EXPECT_EQ(RunProgram({launcher.string(), "--headless"}, &out, install, quick), 1) << out;
  EXPECT_NE(out.find(server.BaseUrl() + "big.pak.bz2"), std::string::npos) << out;
  EXPECT_NE(out.find("The server stopped answering: less than one byte a second for 1 s"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("(3 of 3)"), std::string::npos) << out;
}

}  // namespace

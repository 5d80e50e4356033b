// The launcher's own update against the real publish --self and update-server:
// in process with a recorded script start, and with the real launcher binary,
// whose update.sh swaps it for the published one and starts that.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <optional>
#include <pugixml.hpp>

#include "e2e/SessionE2ESupport.h"
#include "platform/AppExit.h"
#include "session/Decoder.h"
#include "session/UpdateScript.h"
#include "support/FaultServer.h"
#include "support/RunInFolder.h"

namespace {
using namespace SessionE2E;
using namespace std::chrono_literals;
using TestPrograms::ProgramResult;
using TestPrograms::RunInFolder;
using TestServers::FaultServer;

// Empties a folder but keeps it: the server holds the release folder open.
void ClearFolder(const fs::path& dir) {
  fs::create_directories(dir);
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
}

struct SelfUpdateE2E : ::testing::Test {
  TempDir tmp;
  fs::path game = tmp.path() / "game";
  fs::path release = tmp.path() / "release";
  fs::path install = tmp.path() / "install";
  fs::path stage = tmp.path() / "stage";
  std::optional<UpdateServer> server;

  void SetUp() override {
    AppExit::Reset();
    for (const fs::path& d : {game, release, install, stage}) fs::create_directories(d);
    WriteSmallGame(game);
    server.emplace(release);
  }
  void TearDown() override { AppExit::Reset(); }

  std::string BaseUrl() const { return TextCodec::Utf8(server->BaseUrl()); }

  // A copy of the built launcher with the settings for this server; reserved
  // makes two copies differ in their bytes.
  void MakeLauncher(const fs::path& to, const std::string& reserved) {
    SessionE2E::MakeLauncher(to, BaseUrl(), reserved);
  }

  void Publish(const fs::path& self) {
    std::string out;
    ASSERT_EQ(RunProgram({Bin("publish"), game.string(), release.string(), "--self", self.string(),
                          "--quiet", "-1"},
                         &out),
              0)
        << out;
  }

  void ExpectGameInstalled(bool installed) {
    for (const char* rel : {"game.sh", "data/level 1.pak", "readme.txt"}) {
      if (installed) {
        EXPECT_EQ(ReadFile(install / rel), ReadFile(game / rel)) << rel;
      } else {
        EXPECT_FALSE(fs::exists(install / rel)) << rel;
      }
    }
  }

  // Rewrites the self entry's hash in files.xml.
  void SetSelfHash(const std::function<std::string(std::string)>& change) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file((release / "files.xml").c_str()));
    pugi::xml_node self = doc.document_element().child("self");
    ASSERT_TRUE(self);
    self.attribute("hash").set_value(change(self.attribute("hash").value()).c_str());
    ASSERT_TRUE(doc.save_file((release / "files.xml").c_str(), "", pugi::format_raw));
  }
};

// One session in this process from no stored timestamp; the script start is
// recorded instead of run.
struct InProcess : SessionRun {
  std::vector<UpdateScript::Plan> started;

  InProcess() {
    startUpdateScript = [this](const UpdateScript::Plan& plan) {
      started.push_back(plan);
      return Result<void>();
    };
  }
  int Run(const Text& baseUrl, const fs::path& install) {
    int64_t stored = 0;
    return SessionRun::Run(baseUrl, install, stored);
  }
};

TEST_F(SelfUpdateE2E, MatchingDigestInEitherCaseRunsAnOrdinarySession) {
  MakeLauncher(stage / "launcher", "B");
  Publish(stage / "launcher");
  fs::copy_file(stage / "launcher", install / "launcher");
  for (bool upper : {false, true}) {
    if (upper) {
      SetSelfHash([](std::string h) {
        for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return h;
      });
      fs::remove(install / "data.dat");
    }
    InProcess run;
    EXPECT_EQ(run.Run(server->BaseUrl(), install), upper ? 7 : 6) << upper;
    EXPECT_TRUE(run.started.empty());
    EXPECT_TRUE(run.boxes.Boxes().empty());
    EXPECT_TRUE(run.start.Enabled());
    ExpectGameInstalled(true);
    EXPECT_FALSE(AppExit::Requested());
    EXPECT_FALSE(fs::exists(install / "launcher.new"));
  }
}

TEST_F(SelfUpdateE2E, FailedOrWrongDownloadInstallsNothing) {
  MakeLauncher(stage / "launcher", "B");
  Publish(stage / "launcher");
  WriteFile(install / "launcher", "old launcher");
  const std::string published = ReadFile(release / "launcher.bz2");

  struct Case {
    const char* name;
    std::string bz2;  // what the server has as launcher.bz2; empty: nothing
    const char* caption;
    const char* text;
  };
  const Case cases[] = {
      {"missing on the server", "", "Unable to download...", "launcher"},
      {"other bytes", Bz2("not the published launcher"), "launcher", "Hashes mismatch!"},
      {"cut short", published.substr(0, published.size() / 2), "Unable to download...", "launcher"},
  };
  for (const Case& c : cases) {
    fs::remove(release / "launcher.bz2");
    if (!c.bz2.empty()) WriteFile(release / "launcher.bz2", c.bz2);
    InProcess run;
    EXPECT_EQ(run.Run(server->BaseUrl(), install), 3) << c.name;
    EXPECT_TRUE(run.HasBoxCaptioned(c.caption, c.text)) << c.name;
    EXPECT_TRUE(run.Showed(u"Downloading launcher")) << c.name;
    EXPECT_EQ(run.status.Caption(), u"Could not update files") << c.name;
    EXPECT_TRUE(run.started.empty()) << c.name;
    EXPECT_FALSE(AppExit::Requested()) << c.name;
    // The closing steps ran; the running launcher is untouched; no game file was fetched.
    EXPECT_TRUE(run.start.Enabled()) << c.name;
    EXPECT_EQ(run.total.Position(), 1) << c.name;
    EXPECT_EQ(ReadFile(install / "launcher"), "old launcher") << c.name;
    EXPECT_FALSE(fs::exists(install / "launcher.new")) << c.name;
    EXPECT_FALSE(fs::exists(FileSink::TemporaryFor(install / "launcher.new"))) << c.name;
    ExpectGameInstalled(false);
  }
}

// The script deletes itself after the update: a launcher published under its
// name would go with it, leaving no launcher at all.
TEST_F(SelfUpdateE2E, SelfEntryNamedLikeTheScriptIsRefused) {
  for (const std::string name : {"update.sh", "update.bat", "UPDATE.BAT"}) {
    ClearFolder(stage);
    MakeLauncher(stage / name, "B");
    ClearFolder(release);
    Publish(stage / name);
    WriteFile(install / "launcher", "old launcher");
    AppExit::Reset();
    server->ClearLog();

    InProcess run;
    EXPECT_EQ(run.Run(server->BaseUrl(), install), 3) << name;
    EXPECT_TRUE(run.HasBoxCaptioned("Error in XML file!",
                                    "\"" + name + "\": the name of the self-update script"))
        << run.Boxes();
    EXPECT_EQ(run.status.Caption(), u"Could not update files") << name;
    EXPECT_TRUE(run.started.empty()) << name;
    EXPECT_FALSE(AppExit::Requested()) << name;
    EXPECT_EQ(server->Count(".bz2\""), 0) << name;
    EXPECT_EQ(ReadFile(install / "launcher"), "old launcher") << name;
    EXPECT_FALSE(fs::exists(install / name)) << name;
    ExpectGameInstalled(false);
  }
}

TEST_F(SelfUpdateE2E, NewLauncherArrivesVerifiedAndTheScriptTakesOver) {
  // Published under the launcher's own name: it arrives as "launcher.new".
  // Under another name: written there directly, and the script renames nothing.
  struct Case {
    std::string name;
    fs::path written;
    bool renameNew;
  };
  const Case cases[] = {{"launcher", install / "launcher.new", true},
                        {"new launcher 'B'", install / "new launcher 'B'", false}};
  for (const Case& c : cases) {
    ClearFolder(stage);
    MakeLauncher(stage / c.name, "B");
    ClearFolder(release);
    Publish(stage / c.name);
    WriteFile(install / "launcher", "old launcher");
    AppExit::Reset();

    InProcess run;
    EXPECT_EQ(run.Run(server->BaseUrl(), install), -4) << c.name;
    EXPECT_TRUE(run.boxes.Boxes().empty()) << c.name;
    EXPECT_EQ(run.status.Caption(), u"Downloading " + TextCodec::FromUtf8Lossy(c.name));
    ASSERT_EQ(run.started.size(), 1u) << c.name;
    const UpdateScript::Plan& plan = run.started[0];
    EXPECT_EQ(plan.pid, static_cast<uint32_t>(::getpid()));
    EXPECT_EQ(plan.launcherName, "launcher");
    EXPECT_EQ(plan.path, c.name);
    EXPECT_EQ(plan.renameNew, c.renameNew) << c.name;
    EXPECT_EQ(fs::path(plan.launcherFolder), install);
    EXPECT_EQ(fs::path(plan.workingDirectory), install);
    const std::string script = UpdateScript::Build(UpdateScript::Form::Posix, plan).value();
    EXPECT_EQ(script.find("launcher.new' ") != std::string::npos, c.renameNew) << script;

    // Verified bytes, ready to run; the old launcher is left to the script.
    EXPECT_EQ(ReadFile(c.written), ReadFile(stage / c.name)) << c.name;
    EXPECT_NE(fs::status(c.written).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(ReadFile(install / "launcher"), "old launcher");
    // The program is asked to end; the closing steps did not run.
    EXPECT_TRUE(AppExit::Requested());
    EXPECT_FALSE(run.start.Enabled());
    ExpectGameInstalled(false);
    fs::remove(c.written);
  }
}

// The new launcher moves to the next mirror by the rule game files follow:
// the first server fails it after its tries, or sends bytes that do not
// match; the mirror serves it, and the box for wrong bytes comes only when
// no server has the right ones.
TEST_F(SelfUpdateE2E, LauncherDownloadMovesToTheNextMirror) {
  MakeLauncher(stage / "launcher", "B");
  Publish(stage / "launcher");
  WriteFile(install / "launcher", "old launcher");
  // The first server's copy of the release, with its own launcher stream.
  const fs::path firstRelease = tmp.path() / "first";
  const auto copyRelease = [&](const std::string& launcherStream) {
    fs::remove_all(firstRelease);
    fs::copy(release, firstRelease, fs::copy_options::recursive);
    fs::remove(firstRelease / "launcher.bz2");
    if (!launcherStream.empty()) WriteFile(firstRelease / "launcher.bz2", launcherStream);
  };
  using Kind = FaultServer::Kind;
  const std::vector<FaultServer::Fault> dropsEveryTry(4, {Kind::Drop, 100});
  const std::string published = ReadFile(release / "launcher.bz2");
  const std::string stale = Bz2("an older launcher");
  struct Case {
    const char* name;
    std::string firstStream;  // the first server's launcher.bz2; empty: none
    std::vector<FaultServer::Fault> firstFaults;
    bool mirrorStale;  // the mirror has the wrong bytes too
  };
  const Case cases[] = {
      {"first server lacks the launcher", "", {}, false},
      {"first server dies in the launcher at every try", published, dropsEveryTry, false},
      {"first server has a stale launcher", stale, {}, false},
      {"every server has a stale launcher", stale, {}, true},
  };
  for (const Case& c : cases) {
    copyRelease(c.firstStream);
    FaultServer first(firstRelease);
    first.Plan("launcher.bz2", c.firstFaults);
    const fs::path mirrorRelease = tmp.path() / "mirror";
    fs::remove_all(mirrorRelease);
    fs::copy(c.mirrorStale ? firstRelease : release, mirrorRelease, fs::copy_options::recursive);
    FaultServer mirror(mirrorRelease);
    AppExit::Reset();

    InProcess run;
    run.mirrors = {mirror.BaseUrl()};
    const int status = run.Run(TextCodec::Ascii(first.BaseUrl()), install);
    EXPECT_EQ(first.Count("launcher.bz2"), c.firstFaults.empty() ? 1 : 4) << c.name;
    EXPECT_EQ(mirror.Count("launcher.bz2"), 1) << c.name;
    EXPECT_TRUE(run.Showed(u"Downloading from " + TextCodec::Ascii(mirror.BaseUrl()))) << c.name;
    EXPECT_FALSE(fs::exists(FileSink::TemporaryFor(install / "launcher.new"))) << c.name;
    if (c.mirrorStale) {
      EXPECT_EQ(status, 3) << c.name;
      ASSERT_EQ(run.boxes.Boxes().size(), 1u) << c.name << run.Boxes();
      EXPECT_TRUE(run.HasBoxCaptioned("launcher", "Hashes mismatch!")) << c.name << run.Boxes();
      EXPECT_TRUE(run.started.empty()) << c.name;
      EXPECT_FALSE(fs::exists(install / "launcher.new")) << c.name;
      continue;
    }
    EXPECT_EQ(status, -4) << c.name << run.Boxes();
    EXPECT_TRUE(run.boxes.Boxes().empty()) << c.name << run.Boxes();
    ASSERT_EQ(run.started.size(), 1u) << c.name;
    EXPECT_TRUE(run.started[0].renameNew) << c.name;
    EXPECT_EQ(ReadFile(install / "launcher.new"), ReadFile(stage / "launcher")) << c.name;
    EXPECT_EQ(ReadFile(install / "launcher"), "old launcher") << c.name;
    fs::remove(install / "launcher.new");
  }
}

// The real thing: launcher A downloads B, B passes its trial run, update.sh
// replaces A with B (A kept under its reserved name) and starts it with A's
// options, and B brings the game up to date. A is removed only once B has
// completed a session: B's first one fails here, its second succeeds.
TEST_F(SelfUpdateE2E, LauncherReplacesItselfAndTheNewOneUpdatesTheGame) {
  struct Case {
    std::string published;  // the self entry's path
  };
  for (const Case& c : {Case{"launcher"}, Case{"game launcher"}}) {
    for (const fs::path& d : {release, install, stage}) ClearFolder(d);
    server->ClearLog();
    MakeLauncher(install / "launcher", "A");
    MakeLauncher(stage / c.published, "B");
    Publish(stage / c.published);
    const std::string a = ReadFile(install / "launcher");
    const std::string b = ReadFile(stage / c.published);
    ASSERT_NE(a, b);
    // A game file the server lacks fails B's first session.
    const std::string readme = ReadFile(release / "readme.txt.bz2");
    fs::remove(release / "readme.txt.bz2");

    // The speed cap travels with the other options into B's start.
    const ProgramResult first =
        RunInFolder(install, {(install / "launcher").string(), "--headless", "--max-speed", "2M"});
    EXPECT_EQ(first.code, 0) << first.out << first.err;
    const fs::path restarted = install / c.published;
    // B runs from the script, detached; it has asked for the list (so it runs
    // from its own file) and ended, and the script has deleted itself.
    ASSERT_TRUE(WaitUntil([&] {
      return !fs::exists(install / "update.sh") && server->Count("files.xml") >= 2 &&
             ProcessesRunning(restarted).empty();
    })) << c.published
        << ": " << first.out << first.err;
    EXPECT_EQ(ReadFile(restarted), b) << c.published;
    EXPECT_NE(fs::status(restarted).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_FALSE(fs::exists(install / "launcher.new"));
    EXPECT_FALSE(fs::exists(install / "data.dat")) << "B's first session cannot have succeeded";
    if (c.published != "launcher") {
      EXPECT_FALSE(fs::exists(install / "launcher"));
    }
    EXPECT_EQ(ReadFile(install / "launcher.quarnel-previous"), a) << c.published;

    // With the release whole, B's next session installs the game and drops A.
    WriteFile(release / "readme.txt.bz2", readme);
    const ProgramResult second =
        RunInFolder(install, {restarted.string(), "--headless", "--max-speed", "2M"});
    EXPECT_EQ(second.code, 0) << second.out << second.err;
    ExpectGameInstalled(true);
    EXPECT_FALSE(fs::exists(install / "launcher.quarnel-previous")) << c.published;
    EXPECT_FALSE(fs::exists(install / "update.sh"));
    EXPECT_EQ(ReadFile(restarted), b);
  }
}

// A new launcher that does not run here is never installed: the running one
// says why, drops the download and updates the game itself; the next start
// downloads the new launcher again and tries it again.
TEST_F(SelfUpdateE2E, NewLauncherThatFailsItsTrialIsNotInstalled) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;  // writes the published launcher
    const char* reason;
  };
  const Case cases[] = {
      {"not an executable",
       [](const fs::path& to) { WriteFile(to, "these are no program's bytes\n"); },
       "(it cannot be started (cannot start "},
      {"crashes at start", [](const fs::path& to) { WriteFile(to, "#!/bin/sh\nkill -SEGV $$\n"); },
       "(it crashed (signal 11))"},
      // A real launcher whose resources were cut off: its self-test says so.
      {"fails its self-test",
       [this](const fs::path& to) {
         MakeLauncher(to, "B");
         const std::string bytes = ReadFile(to);
         WriteFile(to, bytes.substr(0, bytes.size() - 1));
       },
       "(it ended with code 1: self-test failed: "},
  };
  for (const Case& c : cases) {
    for (const fs::path& d : {release, install, stage}) ClearFolder(d);
    server->ClearLog();
    MakeLauncher(install / "launcher", "A");
    const std::string a = ReadFile(install / "launcher");
    c.make(stage / "launcher");
    Publish(stage / "launcher");

    for (int start = 1; start <= 2; ++start) {
      const ProgramResult run =
          RunInFolder(install, {(install / "launcher").string(), "--headless"});
      const std::string said = run.out + run.err;
      EXPECT_EQ(run.code, 0) << c.name << said;
      EXPECT_NE(said.find("The launcher update was not installed because it does not run on this "
                          "computer " +
                          std::string(c.reason)),
                std::string::npos)
          << c.name << said;
      EXPECT_NE(said.find(start == 1 ? "You may start the game" : "All files are up to date"),
                std::string::npos)
          << c.name << said;
      EXPECT_EQ(server->Count("launcher.bz2"), start) << c.name;
      EXPECT_EQ(ReadFile(install / "launcher"), a) << c.name;
      for (const char* left : {"launcher.new", "update.sh", "launcher.quarnel-previous"})
        EXPECT_FALSE(fs::exists(install / left)) << c.name << " " << left;
      ExpectGameInstalled(true);
    }
  }
}

}  // namespace

// The whole session against servers played in memory through the HTTP seam:
// for each way a server can behave, what the session came to, what the
// status line said, which boxes it showed and what it left on disk.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "formats/Hex.h"
#include "platform/MessageBox.h"
#include "platform/Thread.h"
#include "session/DownloaderThread.h"
#include "session/HttpClient.h"
#include "session/SessionTestSupport.h"
#include "support/TestKeys.h"

namespace {
using namespace SessionTest;
namespace fs = std::filesystem;

// Perform cuts this prefix off by its length, so the slash at the end belongs to it and the plan's
// keys are bare names.
const std::string kBase = "http://updates.test/game/";

// One answer of the played server.
struct Answer {
  long status = 200;
  std::string body;
  // How the transfer ends after `sent` bytes of the body (all of it by default).
  Http::Outcome end = Http::Outcome::Done;
  size_t sent = std::string::npos;
};

// Answers each address with its planned answers in turn (the last one again
// once they are used up) and records every request.
class PlayedServer final : public HttpClient {
 public:
  // Keyed by the address without kBase. Fill it before the session starts: Perform uses the
  // answers up outside the lock, which covers the request list.
  std::map<std::string, std::vector<Answer>> plan;

  // Plays one request in a fixed order: header lines, status, then the body in pieces with a
  // progress call after each. A handler that returns false ends the transfer as Stopped. The data
  // handler has to be set once a body is sent; the other three may be empty.
  Http::Result Perform(const Http::Request& request, const Http::Handlers& handlers) override {
    const std::string name = request.url.substr(kBase.size());
    // An address without a plan gets an empty list here and then counts as no connection, which is
    // how "list server down" works with an empty plan.
    std::vector<Answer>& answers = plan[name];
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(name);
    }
    if (answers.empty()) return {Http::Outcome::NoConnection, 0, "nothing planned"};
    // A copy, since the erase below removes the element it came from. The last answer stays: one
    // planned page serves both tries of "error page", while "dropped, then tried again" gets the
    // half stream first and the whole one second.
    const Answer answer = answers.front();
    if (answers.size() > 1) answers.erase(answers.begin());
    // The length announced is that of the whole body even when sent is smaller, so a cut answer
    // promises more than it delivers.
    const std::string lines[] = {"HTTP/1.1 " + std::to_string(answer.status) + " X\r\n",
                                 "Content-Length: " + std::to_string(answer.body.size()) + "\r\n",
                                 "\r\n"};
    for (const std::string& line : lines) {
      if (handlers.header && !handlers.header(line)) return {Http::Outcome::Stopped, 0, ""};
    }
    if (handlers.answer && !handlers.answer(answer.status)) {
      return {Http::Outcome::Stopped, answer.status, ""};
    }
    const size_t sent = std::min(answer.sent, answer.body.size());
    // A body of 10000 bytes comes as 4096, 4096 and 1808. An empty one calls neither data nor
    // progress.
    for (size_t at = 0; at < sent; at += 4096) {
      const size_t n = std::min<size_t>(4096, sent - at);
      if (!handlers.data(answer.body.data() + at, n)) {
        return {Http::Outcome::Stopped, answer.status, ""};
      }
      if (handlers.progress && !handlers.progress(static_cast<int64_t>(at + n))) {
        return {Http::Outcome::Stopped, answer.status, ""};
      }
    }
    return {answer.end, answer.status,
            answer.end == Http::Outcome::Dropped ? "Connection reset by peer" : ""};
  }
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

std::string Hash(const std::string& content) { return Hex::Lower(Md5Of(content)); }

// The hash covers the plain content, but the size is that of the packed stream.
std::string FileLine(const char* element, const std::string& path, const std::string& content) {
  return "<" + std::string(element) + " path=\"" + path + "\" hash=\"" + Hash(content) +
         "\" size=\"" + std::to_string(Bz2(content).size()) + "\"/>";
}

// The rows fill this by position, so a field added or moved here shifts the values in the rows
// below.
struct Case {
  const char* what;
  std::string manifest;
  std::map<std::string, std::vector<Answer>> answers;
  bool signedOnly = false;
  // An explicit empty list means one attempt and no more; Retry::Schedule{} would bring three
  // waits.
  Retry::Schedule retries{{}};
  SessionOutcome outcome;
  int32_t status;
  std::vector<std::string> requests;
  std::string boxCaption;  // empty: no box
  std::string boxText;
  std::string aTxt;  // a.txt afterwards
};

// Each case starts with the same folder, where a.txt holds "old" and the stored timestamp is 1,
// and runs one session to its end against its own server. The lists differ in what they ask for:
// current matches the disk, list brings a new a.txt, and withSelf changes the launcher alone.
TEST(SessionStagesTest, ServerBehaviours) {
  const std::string list = "<files><t timestamp=\"2\"/>" + FileLine("file", "a.txt", "new text") +
                           FileLine("file", "game.sh", "#!/bin/sh\n") + "</files>";
  const std::string current = "<files><t timestamp=\"1\"/>" + FileLine("file", "a.txt", "old") +
                              FileLine("file", "game.sh", "#!/bin/sh\n") + "</files>";
  const std::string withSelf = "<files><t timestamp=\"2\"/>" +
                               FileLine("self", "launcher", "new launcher") +
                               FileLine("file", "a.txt", "old") + "</files>";
  const std::string stream = Bz2("new text");
  const Answer page{200, "<html>Service busy, try later</html>"};
  const Answer dropped{200, stream, Http::Outcome::Dropped, stream.size() / 2};
  const std::vector<std::string> listed = {"files.xml", "download.php"};
  const Case cases[] = {
      {"up to date",
       current,
       {{"files.xml", {{200, current}}}},
       false,
       Retry::Schedule{{}},
       SessionOutcome::UpToDate,
       7,
       {"files.xml"},
       "",
       "",
       "old"},
      {"changed file",
       list,
       {{"files.xml", {{200, list}}}, {"download.php", {{200, stream}}}},
       false,
       Retry::Schedule{{}},
       SessionOutcome::Installed,
       6,
       listed,
       "",
       "",
       "new text"},
      {"self-update",
       withSelf,
       {{"files.xml", {{200, withSelf}}}, {"launcher.bz2", {{200, Bz2("new launcher")}}}},
       false,
       Retry::Schedule{{}},
       SessionOutcome::Restarting,
       -4,
       {"files.xml", "launcher.bz2"},
       "",
       "",
       "old"},
      {"unsigned list refused",
       list,
       {{"files.xml", {{200, list}}}},
       true,
       Retry::Schedule{{}},
       SessionOutcome::Refused,
       3,
       {"files.xml"},
       "Error",
       "The update list is not signed by this game's publisher",
       "old"},
      {"error page",
       list,
       {{"files.xml", {{200, list}}}, {"download.php", {page}}},
       false,
       Retry::Schedule{{0}},
       SessionOutcome::Failed,
       3,
       // One more try from the entry where the page stood, after the wait.
       {"files.xml", "download.php", "download.php"},
       "Unable to download...",
       "a.txt",
       "old"},
      {"dropped connection",
       list,
       {{"files.xml", {{200, list}}}, {"download.php", {dropped}}},
       false,
       Retry::Schedule{{}},
       SessionOutcome::Failed,
       3,
       listed,
       "Unable to download...",
       "a.txt\n" + kBase + "download.php",
       "old"},
      {"dropped, then tried again",
       list,
       {{"files.xml", {{200, list}}}, {"download.php", {dropped, {200, stream}}}},
       false,
       Retry::Schedule{{10}},
       SessionOutcome::Installed,
       6,
       {"files.xml", "download.php", "download.php"},
       "",
       "",
       "new text"},
      {"list server down",
       list,
       {},
       false,
       Retry::Schedule{{}},
       SessionOutcome::Failed,
       3,
       {"files.xml"},
       "Unable to download...",
       kBase + "files.xml",
       "old"},
  };
  // No list here is signed. The public half is trusted just in the signedOnly row, where the
  // unsigned list is then refused; with no trusted key the same list is accepted.
  const Signing::PrivateKey publisher = TestKeys::NewKey();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir.path() / "a.txt", "old");
    WriteFile(dir.path() / "game.sh", "#!/bin/sh\n");
    WriteFile(dir.path() / "launcher", "old launcher");
    PlayedServer server;
    server.plan = c.answers;
    FakeLabel status, download, speed;
    FakeBar file, total;
    FakeButton start, full;
    LanguageStrings strings{EnglishStrings()};
    FakeTaskbar taskbar;
    TaskbarSlot slot{&taskbar};
    RecordingPresenter boxes;
    ScopedPresenter presenter(&boxes);
    PumpLoop loop;
    // The loop lives for one case, so it is set before the session starts and cleared once the
    // session is gone.
    SetMainLoop(&loop);
    DownloadSettings settings;
    settings.baseUrl = TextCodec::Ascii(kBase.c_str());
    settings.gamePath = u"game.sh";
    settings.lblStatus = &status;
    settings.downloadStatus = &download;
    settings.speedStatus = &speed;
    settings.file_progress = &file;
    settings.total_progress = &total;
    settings.StartBtn = &start;
    settings.FullCheckBtn = &full;
    settings.languageStrings = &strings;
    if (c.signedOnly) settings.trustedKeys.keys.push_back(publisher.Public());
    // The callbacks below fill scripts and tried through references, so both are declared outside
    // the block that holds the session. Both callbacks report success without running a program.
    std::vector<UpdateScript::Plan> scripts;
    // The new launcher here is no program: its trial run is recorded and passes.
    std::vector<fs::path> tried;
    SessionEnvironment env;
    env.root = dir.path();
    env.launcherFolder = dir.path();
    env.launcherName = u"launcher";
    env.retrySchedule = c.retries;
    env.http = &server;
    env.startUpdateScript = [&](const UpdateScript::Plan& plan) -> Result<void> {
      scripts.push_back(plan);
      return {};
    };
    env.tryNewLauncher = [&](const fs::path& candidate) -> Result<void> {
      tried.push_back(candidate);
      return {};
    };
    // The session writes the installed release's timestamp back into this variable. Its 1 equals
    // that of the current list and is older than the 2 of the other lists.
    int64_t stored = 1;
    SessionOutcome outcome = SessionOutcome::Aborted;
    {
      // The inner block destroys the session before the loop is cleared and the results are
      // checked. This thread runs the loop until the session reports its end and waits for it
      // after that; waiting first would leave the loop standing while the session works.
      TDownloaderThread session(true, stored, slot, settings, env);
      session.Start();
      loop.RunUntil([&] { return session.Finished(); });
      session.WaitFor();
      outcome = session.Outcome();
    }
    SetMainLoop(nullptr);

    EXPECT_EQ(NameOf(outcome), std::string(NameOf(c.outcome)));
    // A failed and a refused session both show 3, so the status does not tell them apart and the
    // outcome is checked as well.
    EXPECT_EQ(status.Tag(), c.status);
    EXPECT_EQ(server.Requests(), c.requests);
    if (c.boxCaption.empty()) {
      EXPECT_TRUE(boxes.Boxes().empty());
    } else {
      // Exactly one box, which also makes index 0 valid below. Its text is searched, not compared
      // whole, so the box may say more than the row quotes.
      ASSERT_EQ(boxes.Boxes().size(), 1u);
      EXPECT_EQ(TextCodec::Utf8(boxes.Boxes()[0].caption), c.boxCaption);
      EXPECT_NE(TextCodec::Utf8(boxes.Boxes()[0].text).find(c.boxText), std::string::npos)
          << TextCodec::Utf8(boxes.Boxes()[0].text);
    }
    EXPECT_EQ(ReadFile(dir.path() / "a.txt"), c.aTxt);
    // Only a session that installed the release stores its timestamp.
    EXPECT_EQ(stored, c.outcome == SessionOutcome::Installed ? 2 : 1);
    // A session that finds all up to date, or hands over to the script, leaves no data.dat.
    EXPECT_EQ(fs::exists(dir.path() / "data.dat"), c.outcome == SessionOutcome::Installed);
    // The self-update writes the new launcher beside the old one and hands over.
    EXPECT_EQ(scripts.size(), c.outcome == SessionOutcome::Restarting ? 1u : 0u);
    // Nothing is handed to the script without a trial run first.
    EXPECT_EQ(tried.size(), scripts.size());
    if (c.outcome == SessionOutcome::Restarting) {
      EXPECT_EQ(ReadFile(dir.path() / "launcher.new"), "new launcher");
    }
    // Nothing half-written is left under a file's own name or as a part.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      EXPECT_EQ(entry.path().string().find(".quarnel-part"), std::string::npos) << entry.path();
    }
    // The buttons come back after every session but the one that hands over.
    EXPECT_EQ(start.Enabled(), c.outcome != SessionOutcome::Restarting);
  }
}

}  // namespace

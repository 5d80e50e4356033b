// The delta transfer of one entry against a server of our own making: what it
// fetches, what it refuses (and that a refusal loses nothing), and how a cut
// transfer goes on.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DeltaTestSupport.h"
#include "SessionTestSupport.h"
#include "formats/Hex.h"
#include "session/DeltaTransfer.h"
#include "session/FileSink.h"
#include "session/Manifest.h"

namespace {

// Small chunks of about 16 KiB: a file of 1,200,000 bytes gives roughly 73, enough for an edit to
// touch only a small share.
const bzip::ChunkParams kParams = bzip::ChunkParams::ForAverage(16384);

// Serves files by URL and honours single ranges, with faults to order.
class FakeServer final : public HttpClient {
 public:
  std::map<std::string, std::string> files;
  bool ignoreRanges = false;         // answer a range with 200 and the whole file
  bool refuseRanges = false;         // answer a range with 416
  int64_t corruptAt = -1;            // flip this byte of every answer to a range that holds it
  // Counts down over all range answers; a negative value turns the fault off. Once it reaches 0,
  // each later range is cut before its first byte until a test sets it back.
  int64_t dropAfterRangeBytes = -1;  // cut the connection after this many range bytes in all
  std::map<std::string, long> busy;  // url: answered with this status and an error page
  bool dropIndex = false;            // the connection breaks before any body
  std::vector<std::string> asked;    // "url" or "url from-to"

  // Picks the answer first, then hands it over in a fixed order: header lines, the status through
  // answer, the body through data. The faults are tested in order, so a broken connection wins
  // over a busy status, and a busy status over a missing file.
  Http::Result Perform(const Http::Request& request, const Http::Handlers& handlers) override {
    Http::Result result;
    auto found = files.find(request.url);
    std::string asked1 = request.url;
    if (request.rangeFrom >= 0)
      asked1 += " " + std::to_string(request.rangeFrom) + "-" + std::to_string(request.rangeTo);
    // Recorded before any fault applies, so refused and broken requests are listed too.
    asked.push_back(asked1);
    std::string body;
    std::vector<std::string> header;
    // Hits only requests without a range, and returns before any handler is called, so the client
    // sees no status line.
    if (dropIndex && request.rangeFrom < 0) {
      result.outcome = Http::Outcome::Dropped;
      return result;
    }
    if (auto b = busy.find(request.url); b != busy.end()) {
      result.status = b->second;
      body = "<html>busy</html>";
    } else if (found == files.end()) {
      result.status = 404;
    } else if (request.rangeFrom < 0 || ignoreRanges) {
      result.status = 200;
      body = found->second;
    } else if (refuseRanges || static_cast<uint64_t>(request.rangeTo) >= found->second.size()) {
      // A range that ends at or past the file's size is refused too, not shortened. For a file of
      // 100 bytes, 0-99 is served and 0-100 gets 416.
      result.status = 416;
    } else {
      result.status = 206;
      const auto from = static_cast<size_t>(request.rangeFrom);
      // Both ends of a range are inclusive, hence the + 1: 100-299 is 200 bytes.
      body = found->second.substr(from, static_cast<size_t>(request.rangeTo) - from + 1);
      // corruptAt is an offset in the whole file, so it is shifted by the start of the range to
      // index the body.
      if (corruptAt >= request.rangeFrom && corruptAt <= request.rangeTo)
        body[static_cast<size_t>(corruptAt) - from] ^= 0x10;
      header.push_back("Content-Range: bytes " + std::to_string(request.rangeFrom) + "-" +
                       std::to_string(request.rangeTo) + "/" +
                       std::to_string(found->second.size()) + "\r\n");
    }
    if (handlers.header) {
      handlers.header("HTTP/1.1 " + std::to_string(result.status) + " X\r\n");
      for (const std::string& line : header) handlers.header(line);
      handlers.header("\r\n");
    }
    // A false from answer ends the request before any of the body is delivered.
    if (handlers.answer && !handlers.answer(result.status)) {
      result.outcome = Http::Outcome::Stopped;
      return result;
    }
    bool dropped = false;
    // Only range answers are cut; the index, served with 200, neither breaks nor uses up the
    // allowance. With 1000 bytes left, a 5000-byte range delivers 1000 and leaves 0.
    if (result.status == 206 && dropAfterRangeBytes >= 0) {
      if (static_cast<int64_t>(body.size()) > dropAfterRangeBytes) {
        body.resize(static_cast<size_t>(dropAfterRangeBytes));
        dropped = true;
      }
      dropAfterRangeBytes -= static_cast<int64_t>(body.size());
    }
    // The body comes in pieces of at most 4096 bytes, so chunk ends fall inside pieces: 10,000
    // bytes arrive as 4096, 4096 and 1808. An empty body makes no data call.
    for (size_t at = 0; at < body.size(); at += 4096) {
      if (handlers.data &&
          !handlers.data(body.data() + at, std::min<size_t>(4096, body.size() - at))) {
        result.outcome = Http::Outcome::Stopped;
        return result;
      }
    }
    // A cut is reported only after the bytes before it were delivered, and the status stays 206.
    result.outcome = dropped ? Http::Outcome::Dropped : Http::Outcome::Done;
    return result;
  }
};

// One file to update: the old copy on disk, the new release on the server and a job that ties them
// together. Tests bend the server, the job or the disk after construction and before Run.
struct Scene {
  SessionTest::TempDir dir;
  std::string oldBytes;
  std::string newBytes;
  DeltaTest::Release release;
  FakeServer server;
  Delta::Job job;

  Scene(std::string oldContent, std::string newContent)
      : oldBytes(std::move(oldContent)), newBytes(std::move(newContent)) {
    // Reads the member, because newContent has been moved from by now.
    release = DeltaTest::Make(newBytes, kParams);
    server.files["http://h/game.pak.bz2"] = release.bz2;
    server.files["http://h/game.pak.quarnel-index.bz2"] = release.indexBz2;
    job.entry.path = u"game.pak";
    job.entry.hash = SessionTest::Md5Of(newBytes);
    // size counts the compressed bytes of the .bz2, rawSize those of the file itself.
    job.entry.size = static_cast<int64_t>(release.bz2.size());
    job.entry.rawSize = static_cast<int64_t>(newBytes.size());
    DeltaRef ref;
    ref.path = "game.pak.quarnel-index.bz2";
    ref.size = static_cast<int64_t>(release.indexBz2.size());
    // Taken over the index as served, still compressed.
    Digests::Sha256Of(release.indexBz2, ref.sha256);
    job.entry.delta = ref;
    job.bz2Url = "http://h/game.pak.bz2";
    job.indexUrl = "http://h/game.pak.quarnel-index.bz2";
    job.target = dir.path() / "game.pak";
    // The old copy is also the file to replace, so it must stay readable until the new one is
    // complete; the new bytes gather in the part file that PartExists looks for.
    job.oldCopy = job.target;
    SessionTest::WriteFile(job.target, oldBytes);
  }

  std::vector<uint64_t> planned;  // what the planned hook was told
  // Makes a new Transfer each time, so a second call goes on only from what the first left on
  // disk. The server's faults and the planned list carry over between calls.
  Delta::Report Run() {
    Delta::Hooks hooks;
    hooks.request = [](const std::string& url) {
      Http::Request r;
      r.url = url;
      return r;
    };
    hooks.planned = [this](uint64_t toFetch) { planned.push_back(toFetch); };
    return Delta::Transfer(server, hooks).Run(job);
  }
  std::string Target() const { return SessionTest::ReadFile(job.target); }
  bool PartExists() const { return std::filesystem::exists(FileSink::TemporaryFor(job.target)); }
};

// Random bytes hardly compress, so the .bz2 is about as long as the raw file and byte limits on
// either are comparable.
std::string Old() { return SessionTest::RandomBytes(1'200'000, 11); }
std::string Fresh(size_t n) { return SessionTest::RandomBytes(n, 12); }

// Everything from at onwards moves back by the length of what, so later content keeps its bytes
// but not its offsets. An at beyond the end throws.
std::string Insert(const std::string& s, size_t at, const std::string& what) {
  return s.substr(0, at) + what + s.substr(at);
}

TEST(DeltaTransfer, FetchesOnlyWhatChanged) {
  const std::string old = Old();
  // The edits in place replace bytes 100,000 to 101,999 and 902,000 to 903,999 and keep the length
  // at 1,200,000, so two separate places must be fetched. In the last case every chunk is on disk
  // and only the index is requested.
  const struct {
    const char* name;
    std::string fresh;
    size_t maxRangeRequests;
  } cases[] = {
      {"insert", Insert(old, 600'000, Fresh(30'000)), 1},
      {"edits in place",
       old.substr(0, 100'000) + Fresh(2'000) + old.substr(102'000, 800'000) + Fresh(2'000) +
           old.substr(904'000),
       2},
      {"truncated", old.substr(0, 900'000), 1},
      {"unchanged bytes, changed digest", old, 0},
  };
  bool signedManifest = false;
  for (const auto& c : cases) {
    Scene scene(old, c.fresh);
    // Every other case as from a signed manifest, whose SHA-256 must match too.
    signedManifest = !signedManifest;
    if (signedManifest) {
      Sha256Digest sha{};
      Digests::Sha256Of(c.fresh, sha);
      scene.job.entry.sha256 = sha;
    }
    const Delta::Report report = scene.Run();
    ASSERT_EQ(report.outcome, Delta::Outcome::Installed) << c.name << ": " << report.reason;
    EXPECT_TRUE(scene.Target() == c.fresh) << c.name;
    EXPECT_FALSE(scene.PartExists()) << c.name;
    // The 1 is the request for the index.
    EXPECT_LE(report.requests, 1 + c.maxRangeRequests) << c.name;
    // fetched includes the index, so the index and the changed chunks together must stay under a
    // quarter of the .bz2.
    EXPECT_LT(report.fetched, scene.release.bz2.size() / 4) << c.name;
    EXPECT_GT(report.copied, c.fresh.size() / 2) << c.name;
  }
}

// Each fault must end in Refused with a reason, whether it shows in the manifest, the index, a
// range answer or only in the finished file's digest. The target must be exactly as it was before
// the run.
TEST(DeltaTransfer, RefusalsLeaveTheOldFileForAWholeDownload) {
  const std::string old = Old();
  const std::string fresh = Insert(old, 600'000, Fresh(30'000));
  const struct {
    const char* name;
    std::function<void(Scene&)> fault;
  } cases[] = {
      {"no index in the manifest", [](Scene& s) { s.job.entry.delta.reset(); }},
      {"no index on the server", [](Scene& s) { s.server.files.erase(s.job.indexUrl); }},
      {"index swapped",
       [](Scene& s) {
         // The manifest still holds the size and digest of the right index, so this one fails
         // against them.
         s.server.files[s.job.indexUrl] = DeltaTest::Make(Fresh(500'000), kParams).indexBz2;
       }},
      {"index of another file",
       [](Scene& s) {
         // Here the manifest's size and digest are made to fit the wrong index, so only its
         // content can give it away: it describes a file of 500,000 bytes, not 1,230,000.
         const DeltaTest::Release other = DeltaTest::Make(Fresh(500'000), kParams);
         s.server.files[s.job.indexUrl] = other.indexBz2;
         s.job.entry.delta->size = static_cast<int64_t>(other.indexBz2.size());
         Digests::Sha256Of(other.indexBz2, s.job.entry.delta->sha256);
       }},
      {"200 to a range", [](Scene& s) { s.server.ignoreRanges = true; }},
      {"416 to a range", [](Scene& s) { s.server.refuseRanges = true; }},
      {"corrupt chunk",
       [](Scene& s) {
         // A byte of the chunk that holds the inserted bytes: it must be fetched.
         const std::vector<uint64_t> offsets = s.release.index.RawOffsets();
         // The inserted bytes lie at 600,000 to 629,999, and 615,000 is their middle. The loop
         // stops at the chunk whose end is the first beyond that point.
         size_t i = 0;
         while (offsets[i + 1] <= 615'000) ++i;
         // startBit / 8 is the byte where the chunk begins in the .bz2, and 100 more lands inside
         // its compressed data.
         s.server.corruptAt = static_cast<int64_t>(s.release.index.chunks[i].startBit / 8 + 100);
       }},
      {"wrong digest in the manifest", [](Scene& s) { s.job.entry.hash[0] ^= 1; }},
      {"wrong SHA-256 in a signed manifest", [](Scene& s) { s.job.entry.sha256 = Sha256Digest{}; }},
      {"old copy mostly different",
       [](Scene& s) { SessionTest::WriteFile(s.job.target, Fresh(1'200'000)); }},
      {"no old copy", [](Scene& s) { std::filesystem::remove(s.job.target); }},
  };
  for (const auto& c : cases) {
    Scene scene(old, fresh);
    c.fault(scene);
    // The marker lets a missing target be compared like any other, so a refused run must not
    // create the file either.
    const std::string before =
        std::filesystem::exists(scene.job.target) ? scene.Target() : std::string("(none)");
    const Delta::Report report = scene.Run();
    EXPECT_EQ(report.outcome, Delta::Outcome::Refused) << c.name;
    EXPECT_FALSE(report.reason.empty()) << c.name;
    const std::string after =
        std::filesystem::exists(scene.job.target) ? scene.Target() : std::string("(none)");
    EXPECT_TRUE(after == before) << c.name;
    // Whatever stays in the part file is a true start of the new file.
    if (scene.PartExists()) {
      // A later run may continue from this file, so a single wrong byte in it would matter.
      const std::string part = SessionTest::ReadFile(FileSink::TemporaryFor(scene.job.target));
      EXPECT_TRUE(part == fresh.substr(0, part.size())) << c.name;
    }
  }
}

TEST(DeltaTransfer, ALocallyModifiedOldCopyStillEndsWhole) {
  std::string old = Old();
  // Built before the flip below, so the release has the original byte. The flipped byte gives its
  // chunk another hash, and that chunk is fetched along with the inserted ones.
  const std::string fresh = Insert(old, 600'000, Fresh(30'000));
  old[100'000] ^= 1;  // the player's copy differs from the release it came from
  Scene scene(old, fresh);
  const Delta::Report report = scene.Run();
  ASSERT_EQ(report.outcome, Delta::Outcome::Installed) << report.reason;
  EXPECT_TRUE(scene.Target() == fresh);
  EXPECT_EQ(report.requests, 3u);  // the index and two runs
}

TEST(DeltaTransfer, ACutTransferGoesOnFromItsWholeChunks) {
  const std::string old = Old();
  // Two changes far apart: two ranges, the second cut off.
  const std::string fresh = Insert(Insert(old, 1'000'000, Fresh(20'000)), 100'000, Fresh(20'000));
  Scene scene(old, fresh);
  // An uncut run of the same update, which shows the ranges the cut run will ask for.
  Scene whole(old, fresh);
  const Delta::Report full = whole.Run();
  ASSERT_EQ(full.outcome, Delta::Outcome::Installed);
  ASSERT_EQ(whole.server.asked.size(), 3u);
  // "url from-to" of the first range: the cut comes 1000 bytes into the second.
  const std::string first = whole.server.asked[1];
  // Searching from the end keeps the URL out of it: "url 100-299" gives 299 - 100 + 1 = 200 bytes.
  const size_t dash = first.rfind('-');
  const size_t space = first.rfind(' ');
  const int64_t firstLength = std::stoll(first.substr(dash + 1)) -
                              std::stoll(first.substr(space + 1, dash - space - 1)) + 1;

  scene.server.dropAfterRangeBytes = firstLength + 1000;
  const Delta::Report cut = scene.Run();
  ASSERT_EQ(cut.outcome, Delta::Outcome::Dropped) << cut.reason;
  EXPECT_TRUE(scene.Target() == old);
  ASSERT_TRUE(scene.PartExists());
  const std::string part = SessionTest::ReadFile(FileSink::TemporaryFor(scene.job.target));
  // The part must reach past the first change at 100,000, so it holds fetched bytes as well as
  // copied ones.
  EXPECT_GT(part.size(), 100'000u);
  EXPECT_TRUE(part == fresh.substr(0, part.size()));

  // The allowance now stands at 0 and would cut every further range.
  scene.server.dropAfterRangeBytes = -1;
  scene.server.asked.clear();
  const Delta::Report again = scene.Run();
  ASSERT_EQ(again.outcome, Delta::Outcome::Installed) << again.reason;
  EXPECT_TRUE(scene.Target() == fresh);
  // All of the part file is kept, so it must have ended at a whole chunk: the stray 1000 bytes of
  // the second range were not written as file content.
  EXPECT_EQ(again.kept, part.size());
  EXPECT_EQ(again.requests, 2u);  // the index and the range it lacked
  EXPECT_LT(again.fetched, full.fetched);
}

// A server that is busy or a connection that breaks is a failure a later try
// may cure (Dropped, the part file kept), never a reason to fetch the file whole.
TEST(DeltaTransfer, BusyServersAndBrokenConnectionsAreTriedAgainNotRefused) {
  const std::string old = Old();
  const std::string fresh = Insert(old, 600'000, Fresh(30'000));
  const struct {
    const char* name;
    std::function<void(Scene&)> fault;
  } cases[] = {
      {"index answered 503", [](Scene& s) { s.server.busy[s.job.indexUrl] = 503; }},
      {"index cut before its body", [](Scene& s) { s.server.dropIndex = true; }},
      {"range answered 503", [](Scene& s) { s.server.busy[s.job.bz2Url] = 503; }},
  };
  // Each scene runs twice: once with the fault, then again with it cleared. A 503 for the index
  // ends in Dropped, where the 404 among the refusals above ends in Refused.
  for (const auto& c : cases) {
    Scene scene(old, fresh);
    c.fault(scene);
    const Delta::Report report = scene.Run();
    EXPECT_EQ(report.outcome, Delta::Outcome::Dropped) << c.name << ": " << report.reason;
    EXPECT_TRUE(scene.Target() == old) << c.name;
    scene.server.busy.clear();
    scene.server.dropIndex = false;
    const Delta::Report again = scene.Run();
    EXPECT_EQ(again.outcome, Delta::Outcome::Installed) << c.name << ": " << again.reason;
    EXPECT_TRUE(scene.Target() == fresh) << c.name;
  }
}

// The plan's bytes still to fetch are told once the plan stands: exactly the
// range bytes that then arrive.
TEST(DeltaTransfer, TellsTheBytesItWillFetch) {
  const std::string old = Old();
  Scene scene(old, Insert(old, 600'000, Fresh(30'000)));
  const Delta::Report report = scene.Run();
  ASSERT_EQ(report.outcome, Delta::Outcome::Installed) << report.reason;
  // The hook is called once per run, not once per request.
  ASSERT_EQ(scene.planned.size(), 1u);
  // planned counts range bytes only, while fetched also holds the index, so its size is added.
  EXPECT_EQ(scene.planned[0] + scene.job.entry.delta->size, report.fetched);
}

// The index counts only when path, size and digest are all usable. A short digest, a negative or
// absent size, a path that climbs out of the folder or a name without the index suffix leaves
// delta empty.
TEST(DeltaTransfer, ManifestNamesTheIndex) {
  const std::string sha(64, 'a');
  const struct {
    const char* attributes;
    bool read;
  } cases[] = {
      {R"(index="a.pak.quarnel-index.bz2" indexsize="10" indexsha256="AAA")", false},
      {"index=\"a.pak.quarnel-index.bz2\" indexsize=\"10\" indexsha256=\"SHA\"", true},
      {"index=\"a.pak.quarnel-index.bz2\" indexsize=\"-1\" indexsha256=\"SHA\"", false},
      {"index=\"a.pak.quarnel-index.bz2\" indexsha256=\"SHA\"", false},
      {"index=\"..\\x.quarnel-index.bz2\" indexsize=\"10\" indexsha256=\"SHA\"", false},
      {"index=\"a.pak.bz2\" indexsize=\"10\" indexsha256=\"SHA\"", false},
      {"", false},
  };
  for (const auto& c : cases) {
    std::string attributes = c.attributes;
    // The search is case-sensitive, so it skips "indexsha256" and finds the placeholder value. The
    // row with "AAA" has none and keeps its short digest.
    if (const size_t at = attributes.find("SHA"); at != std::string::npos)
      attributes.replace(at, 3, sha);
    const std::string xml =
        "<files><timestamp timestamp=\"1A\"/>"
        "<file path=\"a.pak\" hash=\"00112233445566778899aabbccddeeff\" "
        "size=\"5\" rawsize=\"9\" " +
        attributes + "/></files>";
    const Result<Manifest> read = ManifestReader::Read(xml);
    ASSERT_TRUE(read) << c.attributes;
    ASSERT_EQ(read->entries.size(), 1u) << c.attributes;  // the entry itself always stands
    EXPECT_EQ(read->entries[0].delta.has_value(), c.read) << c.attributes;
    if (c.read) {
      EXPECT_EQ(read->entries[0].delta->size, 10);
      EXPECT_EQ(Hex::Lower(read->entries[0].delta->sha256), sha);
    }
  }
}

}  // namespace

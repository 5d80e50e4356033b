// Signed releases end to end: the real publish signs, the real update-server
// serves, and a session that trusts the publisher's key acts only on a
// manifest it signed; a launcher without keys works as it always did.
#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <sstream>

#include "e2e/SessionE2ESupport.h"
#include "formats/Hex.h"
#include "platform/Digest.h"
#include "session/Decoder.h"
#include "session/SelfUpdate.h"
#include "session/Settings.h"
#include "support/RunInFolder.h"
#include "support/TestKeys.h"

namespace {
using namespace SessionE2E;
using TestPrograms::ProgramResult;
using TestPrograms::RunInFolder;

const char kNotSigned[] = "The update list is not signed by this game's publisher";
const char kOlder[] = "This update is older than the installed game";

// The timestamp data.dat holds (0 when there is none).
int64_t StoredStamp(const fs::path& install) {
  const std::string bytes = ReadFile(DataDatPath(install, u"game.sh"));
  uint64_t value = 0;
  for (size_t i = 0; i < bytes.size() && i < 8; ++i) {
    value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  }
  return static_cast<int64_t>(value);
}

struct SignedReleaseE2E : ::testing::Test {
  TempDir tmp;
  fs::path game = tmp.path() / "game";
  fs::path release = tmp.path() / "release";
  fs::path install = tmp.path() / "install";
  fs::path keys = tmp.path() / "keys";
  std::optional<UpdateServer> server;

  void SetUp() override {
    for (const fs::path& d : {game, release, install, keys}) fs::create_directories(d);
    WriteSmallGame(game);
    server.emplace(release);
  }

  fs::path Key(const std::string& name) {
    const fs::path key = keys / (name + ".key");
    if (!fs::exists(key)) {
      std::string out;
      EXPECT_EQ(RunProgram({Bin("publish"), "--keygen", key.string()}, &out), 0) << out;
    }
    return key;
  }
  Signing::PublicKey Public(const std::string& name) {
    const Result<Signing::PublicKey> key =
        Signing::PublicKeyFromPem(ReadFile(Signing::PublicKeyFileFor(Key(name))));
    EXPECT_TRUE(key) << (key ? "" : key.message());
    return key ? *key : Signing::PublicKey{};
  }
  Signing::PrivateKey Private(const std::string& name) {
    Result<Signing::PrivateKey> key = Signing::PrivateKeyFromPem(ReadFile(Key(name)));
    EXPECT_TRUE(key) << (key ? "" : key.message());
    return key ? std::move(key).value() : Signing::PrivateKey();
  }

  // publish GAME RELEASE [--sign KEY] [more]
  void Publish(const std::string& signKey, std::vector<std::string> more = {},
               const fs::path& into = {}) {
    std::vector<std::string> args = {Bin("publish"), game.string(),
                                     (into.empty() ? release : into).string(), "--quiet", "-1"};
    if (!signKey.empty()) {
      args.push_back("--sign");
      args.push_back(Key(signKey).string());
    }
    args.insert(args.end(), more.begin(), more.end());
    std::string out;
    ASSERT_EQ(RunProgram(args, &out), 0) << out;
  }

  std::string Manifest() { return ReadFile(release / "files.xml"); }
  void ServeManifest(const std::string& text) { WriteFile(release / "files.xml", text); }

  // Nothing of the game reached the installation folder.
  void ExpectNothingWritten(const std::string& name) { EXPECT_TRUE(fs::is_empty(install)) << name; }
  void ExpectGameInstalled(const std::string& name) {
    for (const char* rel : {"game.sh", "data/level 1.pak", "readme.txt"}) {
      EXPECT_EQ(ReadFile(install / rel), ReadFile(game / rel)) << name << ": " << rel;
    }
  }
};

TEST_F(SignedReleaseE2E, SignedReleaseInstallsAndKeylessLaunchersTakeBoth) {
  struct Case {
    const char* name;
    const char* signKey;  // empty: an unsigned release
    bool trusting;        // the launcher carries the publisher's key
  };
  const Case cases[] = {{"signed, trusting launcher", "publisher", true},
                        {"signed, keyless launcher", "publisher", false},
                        {"unsigned, keyless launcher", "", false}};
  for (const Case& c : cases) {
    fs::remove_all(install);
    fs::create_directories(install);
    Publish(c.signKey);
    SessionRun run;
    if (c.trusting) run.trustedKeys.keys = {Public("publisher")};
    int64_t stored = 0;
    EXPECT_EQ(run.Run(server->BaseUrl(), install, stored), 6) << c.name << run.Boxes();
    EXPECT_TRUE(run.boxes.Boxes().empty()) << c.name << run.Boxes();
    ExpectGameInstalled(c.name);
    EXPECT_NE(stored, 0) << c.name;
    EXPECT_EQ(StoredStamp(install), stored) << c.name;
  }
}

// Every manifest the publisher did not sign, or signed for other bytes, is
// refused before anything is checked or downloaded.
TEST_F(SignedReleaseE2E, UnsignedOrTamperedManifestsAreRefusedWithNothingWritten) {
  const fs::path other = tmp.path() / "other-release";
  Publish("publisher", {}, other);
  const std::string otherRelease = ReadFile(other / "files.xml");
  Publish("", {}, other);
  const std::string unsignedText = ReadFile(other / "files.xml");
  Publish("publisher");
  const std::string signedText = Manifest();
  const size_t comment = signedText.rfind("<!--");

  std::string changedByte = signedText;
  changedByte[changedByte.find("size=\"") + 6] ^= 1;
  // An attacker's .bz2 of the level, with its MD5 put into a copy of the
  // manifest: the signature cannot follow.
  const std::string evil = "evil level";
  const std::string evilMd5 = SelfUpdate::DigestText(Md5Of(evil));
  std::string evilManifest = unsignedText;
  {
    const size_t entry = evilManifest.find("data\\level 1.pak");
    const size_t hash = evilManifest.find("hash=\"", entry) + 6;
    evilManifest.replace(hash, 32, evilMd5);
  }
  // Well formed and signed, but without sha256 on its entries.
  const std::string withoutSha = TestKeys::SignedBy(Private("publisher"), unsignedText);

  struct Case {
    const char* name;
    std::string manifest;
    std::string bz2;  // replaces data/level 1.pak.bz2 when not empty
  };
  const Case cases[] = {
      {"changed byte", changedByte, ""},
      {"comment of another release",
       signedText.substr(0, comment) + otherRelease.substr(otherRelease.rfind("<!--")), ""},
      {"untrusted key", TestKeys::SignedBy(Private("stranger"), signedText.substr(0, comment)), ""},
      {"no signature", signedText.substr(0, comment), ""},
      {"bytes after the signature", signedText + "<file path=\"x\" hash=\"" + evilMd5 + "\"/>", ""},
      {"replaced bz2 in an unsigned copy", evilManifest, Bz2(evil)},
      {"signed without sha256", withoutSha, ""},
      // The signature is checked first: a damaged manifest never reaches the
      // XML reader, whose message would otherwise come first.
      {"malformed with a bad signature",
       "<files><release timestamp=\"1\"/><file path=\"a\"" + signedText.substr(comment), ""},
  };
  for (const Case& c : cases) {
    ServeManifest(c.manifest);
    if (!c.bz2.empty()) WriteFile(release / "data" / "level 1.pak.bz2", c.bz2);
    server->ClearLog();
    SessionRun run;
    run.trustedKeys.keys = {Public("publisher")};
    int64_t stored = 0;
    EXPECT_EQ(run.Run(server->BaseUrl(), install, stored), 3) << c.name;
    ASSERT_EQ(run.boxes.Boxes().size(), 1u) << c.name << run.Boxes();
    EXPECT_TRUE(run.HasBoxCaptioned("Error", kNotSigned)) << c.name << run.Boxes();
    EXPECT_EQ(run.status.Caption(), u"Could not update files") << c.name;
    EXPECT_TRUE(run.start.Enabled()) << c.name;
    EXPECT_FALSE(run.Showed(u"Checking files")) << c.name;
    EXPECT_EQ(server->Count(".bz2"), 0) << c.name;
    EXPECT_EQ(server->Count("download.php"), 0) << c.name;
    EXPECT_EQ(stored, 0) << c.name;
    ExpectNothingWritten(c.name);
  }
}

// A manifest signed with an MD5 that another file shares (a collision): the
// SHA-256 the publisher signed still tells the files apart on download.
TEST_F(SignedReleaseE2E, DownloadMatchingOnlyTheMd5IsNotInstalled) {
  Publish("");
  const std::string evil = "evil level";
  std::string text = Manifest();
  const size_t entry = text.find("data\\level 1.pak");
  const size_t hash = text.find("hash=\"", entry) + 6;
  text.replace(hash, 32, SelfUpdate::DigestText(Md5Of(evil)));
  Sha256Digest real{};
  ASSERT_TRUE(Digests::FileSha256(game / "data" / "level 1.pak", real));
  // Only this entry; its sha256 is the real file's.
  const size_t end = text.find("/>", entry);
  text.insert(end, " sha256=\"" + Hex::Lower(real) + "\"");
  // Keep the release element and the level's entry only.
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(text.c_str()));
  pugi::xml_node files = doc.document_element();
  for (pugi::xml_node n = files.first_child().next_sibling(); n;) {
    pugi::xml_node next = n.next_sibling();
    if (std::string(n.attribute("path").value()) != "data\\level 1.pak") files.remove_child(n);
    n = next;
  }
  std::ostringstream kept;
  doc.save(kept);
  ServeManifest(TestKeys::SignedBy(Private("publisher"), kept.str()));
  WriteFile(release / "data" / "level 1.pak.bz2", Bz2(evil));

  SessionRun run;
  run.trustedKeys.keys = {Public("publisher")};
  int64_t stored = 0;
  EXPECT_EQ(run.Run(server->BaseUrl(), install, stored), 3) << run.Boxes();
  EXPECT_TRUE(run.HasBoxCaptioned("data\\level 1.pak", "Hashes mismatch!")) << run.Boxes();
  EXPECT_FALSE(fs::exists(install / "data" / "level 1.pak"));
  EXPECT_FALSE(fs::exists(FileSink::TemporaryFor(install / "data" / "level 1.pak")));
  EXPECT_EQ(stored, 0);
  EXPECT_FALSE(fs::exists(DataDatPath(install, u"game.sh")));
}

// An attacker replaying an older signed release (and its old, perhaps
// vulnerable, files) is refused; the same release again is no replay.
TEST_F(SignedReleaseE2E, OlderSignedReleaseIsRefusedAndTheSameOneAccepted) {
  const fs::path old = tmp.path() / "old-release";
  Publish("publisher", {}, old);
  WriteFile(game / "readme.txt", "hello again\n");
  Publish("publisher");

  SessionRun run;
  run.trustedKeys.keys = {Public("publisher")};
  int64_t stored = 0;
  ASSERT_EQ(run.Run(server->BaseUrl(), install, stored), 6) << run.Boxes();
  const int64_t installed = stored;
  ASSERT_EQ(StoredStamp(install), installed);

  // The same release: an ordinary quick check.
  EXPECT_EQ(run.Run(server->BaseUrl(), install, stored), 7) << run.Boxes();
  EXPECT_TRUE(run.boxes.Boxes().empty()) << run.Boxes();

  // The older one, bytes and all.
  for (const auto& e : fs::recursive_directory_iterator(old)) {
    if (e.is_regular_file()) {
      WriteFile(release / fs::relative(e.path(), old), ReadFile(e.path()));
    }
  }
  server->ClearLog();
  EXPECT_EQ(run.Run(server->BaseUrl(), install, stored), 3);
  EXPECT_TRUE(run.HasBoxCaptioned("Error", kOlder)) << run.Boxes();
  EXPECT_EQ(server->Count(".bz2"), 0);
  EXPECT_EQ(server->Count("download.php"), 0);
  EXPECT_EQ(ReadFile(install / "readme.txt"), "hello again\n");
  EXPECT_EQ(stored, installed);
  EXPECT_EQ(StoredStamp(install), installed);
}

// Key rotation as docs/operators.md tells it, with real launchers: A trusts the old
// key; the operator publishes launcher B, which trusts the old and the new
// key, signed with the old one; A replaces itself with B; then releases are
// signed with the new key, which B takes and a launcher left at A refuses.
TEST_F(SignedReleaseE2E, KeyRotationReachesPlayersThroughTheSelfUpdate) {
  const fs::path stage = tmp.path() / "stage";
  const fs::path stale = tmp.path() / "stale";
  fs::create_directories(stage);
  fs::create_directories(stale);
  auto makeLauncher = [&](const fs::path& to, const std::string& reserved,
                          const std::vector<std::string>& trusted) {
    ASSERT_NO_FATAL_FAILURE(MakeLauncher(to, TextCodec::Utf8(server->BaseUrl()), reserved));
    std::string out;
    std::vector<std::string> trust = {Bin("packsmith"), "trust", to.string()};
    for (const std::string& name : trusted) {
      trust.push_back(Signing::PublicKeyFileFor(Key(name)).string());
    }
    ASSERT_EQ(RunProgram(trust, &out), 0) << out;
  };
  makeLauncher(install / "launcher", "A", {"old"});
  makeLauncher(stale / "launcher", "A", {"old"});
  makeLauncher(stage / "launcher", "B", {"old", "new"});
  const std::string b = ReadFile(stage / "launcher");
  Publish("old", {"--self", (stage / "launcher").string()});

  const ProgramResult first = RunInFolder(install, {(install / "launcher").string(), "--headless"});
  EXPECT_EQ(first.code, 0) << first.out << first.err;
  // B runs from the update script; it is done when it has installed the game
  // and ended, and the script has deleted itself.
  ASSERT_TRUE(WaitUntil([&] {
    return fs::exists(install / "data.dat") && !fs::exists(install / "update.sh") &&
           ProcessesRunning(install / "launcher").empty();
  })) << first.out
      << first.err;
  EXPECT_EQ(ReadFile(install / "launcher"), b);
  ExpectGameInstalled("old key");

  WriteFile(game / "readme.txt", "signed with the new key\n");
  Publish("new", {"--self", (stage / "launcher").string()});
  const ProgramResult second =
      RunInFolder(install, {(install / "launcher").string(), "--headless"});
  EXPECT_EQ(second.code, 0) << second.out << second.err;
  ExpectGameInstalled("new key");

  const ProgramResult left = RunInFolder(stale, {(stale / "launcher").string(), "--headless"});
  EXPECT_EQ(left.code, 1) << left.out << left.err;
  EXPECT_NE(left.err.find(kNotSigned), std::string::npos) << left.err;
  EXPECT_FALSE(fs::exists(stale / "game.sh"));
  EXPECT_FALSE(fs::exists(stale / "data.dat"));
  // Nor did it take launcher B from the release it refused.
  EXPECT_NE(ReadFile(stale / "launcher"), b);
  EXPECT_FALSE(fs::exists(stale / "launcher.new"));
}

}  // namespace

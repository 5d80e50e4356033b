// Signed manifests as the launcher sees them: the trusted key list, the
// signature comment found in received bytes, the reader with and without
// keys, and downloads held to SHA-256 as well as MD5.
#include <gtest/gtest.h>

#include "platform/MessageBox.h"
#include "session/Decoder.h"
#include "session/Manifest.h"
#include "session/ReleaseSignature.h"
#include "session/SessionTestSupport.h"
#include "support/TestKeys.h"

namespace {
using namespace SessionTest;
using ReleaseSignature::Verdict;
namespace fs = std::filesystem;

// 32 hex digits, the length of an MD5. The manifest tests only parse it and never hash a file
// against it.
const std::string kMd5 = "00112233445566778899aabbccddeeff";
// 64 hex digits make 32 bytes of 0xaa, which is why the signed read below expects 0xaa as the
// first digest byte.
const std::string kSha = std::string(64, 'a');

struct KeyPairs {
  Signing::PrivateKey publisher = TestKeys::NewKey();
  Signing::PrivateKey stranger = TestKeys::NewKey();
};
// The pairs are made on the first call and kept for the whole run. Fresh pairs on each call would
// break the tests, since a text signed by one publisher key would be checked against another.
const KeyPairs& Keys() {
  static const KeyPairs keys;
  return keys;
}

// Within this namespace the function hides the global type of the same name, so the tests have to
// write ::Manifest for the type. The self entry and the single file entry share one digest text,
// so withSha = false leaves exactly two entries without a SHA-256.
std::string Manifest(const std::string& timestamp, bool withSha = true) {
  const std::string sha = withSha ? " sha256=\"" + kSha + "\"" : "";
  return "<?xml version=\"1.0\"?>\n<files>\n  <release timestamp=\"" + timestamp + "\"/>\n" +
         "  <self path=\"launcher\" hash=\"" + kMd5 + "\" size=\"3\"" + sha + "/>\n" +
         "  <file path=\"data\\a.pak\" hash=\"" + kMd5 + "\" size=\"7\"" + sha + "/>\n</files>\n";
}

TEST(TrustedKeysTest, TextRoundTripsAndAnythingElseIsDamage) {
  const std::vector<Signing::PublicKey> keys = {Keys().publisher.Public(),
                                                Keys().stranger.Public()};
  const std::string text = ReleaseSignature::TrustedKeysText(keys);
  std::vector<Signing::PublicKey> read;
  ASSERT_TRUE(ReleaseSignature::ParseTrustedKeys(text, read));
  EXPECT_EQ(read, keys);

  std::string offCurve = text;
  offCurve[offCurve.find('\n') - 1] ^= 1;  // the last digit of the first point
  // Cutting 11 characters removes "ecdsa-p256 ", so only the kind differs in the second case. 60
  // characters end inside the first key. The stray line follows two good keys and still makes the
  // whole list fail.
  const std::pair<const char*, std::string> bad[] = {
      {"point off the curve", offCurve},
      {"other kind", "ed25519 " + text.substr(11)},
      {"short", text.substr(0, 60)},
      {"stray line", text + "hello\n"},
  };
  for (const auto& [name, damaged] : bad) {
    // The output starts out filled, so the comparison after the call shows that a failed parse
    // leaves the caller's list as it was instead of clearing it or adding the keys read so far.
    std::vector<Signing::PublicKey> kept = keys;
    EXPECT_FALSE(ReleaseSignature::ParseTrustedKeys(damaged, kept)) << name;
    EXPECT_EQ(kept, keys) << name;
  }
  // Either member is enough to make the list active. The flag without keys stands for a list that
  // is present but unusable: it stays active while trusting nobody, and so differs from having no
  // list at all.
  EXPECT_FALSE(TrustedKeys{}.Active());
  EXPECT_TRUE((TrustedKeys{{}, true}).Active());
  EXPECT_TRUE((TrustedKeys{keys, false}).Active());
}

TEST(ReleaseSignatureTest, OnlyTheTrailingCommentOfATrustedKeyOverTheseBytesIsValid) {
  const std::string text = Manifest("41D9000000000000");
  const std::string signedText = TestKeys::SignedBy(Keys().publisher, text);
  // One timestamp digit differs, so its comment is a genuine publisher signature over other bytes.
  // Appended to the first text, it must give BadSignature.
  const std::string otherRelease =
      TestKeys::SignedBy(Keys().publisher, Manifest("41D9000000000001"));
  const std::string otherComment = otherRelease.substr(otherRelease.rfind("<!--"));
  std::string changed = signedText;
  // Altered after signing: the signature comment stays well formed and the key is trusted, so only
  // the signature check itself can refuse it.
  changed[changed.find("a.pak")] = 'b';
  std::string badHex = signedText;
  // Four characters past the start of "sig=" is the first digit of the signature. A digit that is
  // not hex makes the comment Malformed, before any question of whether the signature fits.
  badHex[badHex.rfind("sig=") + 4] = 'x';
  const std::vector<Signing::PublicKey> trusted = {Keys().publisher.Public()};

  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Signing::PublicKey> trusted;
    Verdict verdict;
  };
  // A stranger's correct signature gives UnknownKey, as does any signature when the trusted list
  // is empty. Only white space may follow the signature comment; even a harmless empty comment
  // counts as trailing bytes.
  const Case cases[] = {
      {"signed", signedText, trusted, Verdict::Valid},
      {"white space after", signedText + " \r\n\t\n", trusted, Verdict::Valid},
      {"second trusted key",
       signedText,
       {Keys().stranger.Public(), Keys().publisher.Public()},
       Verdict::Valid},
      {"no signature", text, trusted, Verdict::Missing},
      {"changed byte", changed, trusted, Verdict::BadSignature},
      {"comment of another release", text + otherComment, trusted, Verdict::BadSignature},
      {"untrusted key", TestKeys::SignedBy(Keys().stranger, text), trusted, Verdict::UnknownKey},
      {"bytes after", signedText + "<x/>", trusted, Verdict::TrailingBytes},
      {"comment after", signedText + "<!-- -->", trusted, Verdict::TrailingBytes},
      {"unclosed", signedText.substr(0, signedText.size() - 5), trusted, Verdict::Malformed},
      {"not hex", badHex, trusted, Verdict::Malformed},
      {"no trusted key", signedText, {}, Verdict::UnknownKey},
  };
  for (const Case& c : cases) {
    const ReleaseSignature::Check check = ReleaseSignature::Verify(c.bytes, c.trusted);
    EXPECT_EQ(check.verdict, c.verdict)
        << c.name << ": " << ReleaseSignature::Describe(check.verdict);
    // The signed length covers the manifest alone, without the signature comment or any white
    // space after it.
    if (c.verdict == Verdict::Valid) {
      EXPECT_EQ(check.signedLength, text.size()) << c.name;
    }
  }
}

// The presenter scope holds a pointer to the recorder, so the recorder must be declared first: it
// is then built before the scope and destroyed after it.
struct SignedManifestRead : ::testing::Test {
  RecordingPresenter boxes;
  ScopedPresenter scope{&boxes};
};

// A launcher without keys reads a signed release with the reader it always
// had: the comment is skipped, the sha256 attributes are not looked at.
TEST_F(SignedManifestRead, ReaderWithoutKeysSkipsTheSignature) {
  const std::string text = Manifest("1A");
  const ::Manifest plain = ManifestReader::Read(text).value();
  const ::Manifest read = ManifestReader::Read(TestKeys::SignedBy(Keys().publisher, text)).value();
  EXPECT_TRUE(boxes.Boxes().empty());
  // The timestamp attribute is hexadecimal: "1A" reads as 26.
  EXPECT_EQ(read.newTimestamp, 0x1A);
  ASSERT_TRUE(read.self);
  EXPECT_EQ(read.self->pathUtf8, plain.self->pathUtf8);
  EXPECT_FALSE(read.self->sha256);
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].path, u"data\\a.pak");
  EXPECT_EQ(read.entries[0].hash, plain.entries[0].hash);
  EXPECT_FALSE(read.entries[0].sha256);
  // Nothing is counted as missing here, because a read without keys does not look for SHA-256 at
  // all.
  EXPECT_EQ(read.withoutSha256, 0u);
}

TEST_F(SignedManifestRead, SignedReadTakesEverySha256AndCountsTheMissing) {
  // The second argument asks for the signed read, which takes the sha256 attributes and counts the
  // entries lacking a usable one.
  const ::Manifest full = ManifestReader::Read(Manifest("1A"), true).value();
  ASSERT_TRUE(full.self && full.self->sha256);
  ASSERT_EQ(full.entries.size(), 1u);
  ASSERT_TRUE(full.entries[0].sha256);
  EXPECT_EQ((*full.entries[0].sha256)[0], 0xaa);
  EXPECT_EQ(full.withoutSha256, 0u);

  // 63 digits, 65 digits and 64 characters that are not hex all count the same as no attribute.
  // The read still succeeds, so a caller learns of them only through the count.
  const std::pair<const char*, std::string> lacking[] = {
      {"missing", ""},
      {"short", " sha256=\"" + kSha.substr(1) + "\""},
      {"long", " sha256=\"" + kSha + "0\""},
      {"not hex", " sha256=\"" + std::string(64, 'g') + "\""}};
  for (const auto& [name, attribute] : lacking) {
    // The second entry carries a good digest, so a count of exactly 1 shows that only the first
    // was found lacking.
    const ::Manifest m =
        ManifestReader::Read("<files><t timestamp=\"1\"/><file path=\"a\" hash=\"" + kMd5 +
                                 "\" size=\"1\"" + attribute + "/><file path=\"b\" hash=\"" + kMd5 +
                                 "\" size=\"1\" sha256=\"" + kSha + "\"/></files>",
                             true)
            .value();
    EXPECT_EQ(m.withoutSha256, 1u) << name;
  }
  // The self entry counts as well as the file entry, which makes two.
  EXPECT_EQ(ManifestReader::Read(Manifest("1A", false), true).value().withoutSha256, 2u);
}

// The fixture is its own decoder listener. The decoder gets pointers to both the list and the
// fixture, so the list is a member that outlives each pass.
struct Sha256Download : ::testing::Test, DecoderListener {
  TempDir dir;
  StreamDecoder decoder;
  WorkList list;
  std::vector<DecoderBox> mismatches;

  void EntryOpened(const File& /*entry*/) override {}
  void EntryMismatched(const File& /*entry*/, const DecoderBox& box) override {
    mismatches.push_back(box);
  }
};

// Held to both digests: bytes that match the MD5 but not the SHA-256 are
// never installed.
TEST_F(Sha256Download, EveryDigestTheEntryCarriesMustMatch) {
  const std::string content = RandomBytes(100000, 3);
  Sha256Digest right{};
  ASSERT_TRUE(Digests::Sha256Of(content, right));
  Sha256Digest wrong = right;
  // A single bit in the last byte differs, so a comparison that stopped early would let this
  // digest through.
  wrong[31] ^= 1;
  struct Case {
    const char* name;
    std::optional<Sha256Digest> sha256;
    bool installed;
  };
  const Case cases[] = {{"no sha256", std::nullopt, true},
                        {"matching sha256", right, true},
                        {"other sha256", wrong, false}};
  for (const Case& c : cases) {
    // Each pass puts the old content back, since an earlier pass may have installed the new one
    // and would hide a refusal.
    WriteFile(dir.path() / "f.bin", "old");
    mismatches.clear();
    list = {Entry("f.bin", content)};
    list[0].sha256 = c.sha256;
    WorkListOps::AppendSentinel(list);
    decoder.Begin(&list, 0, dir.path(), this);
    ASSERT_TRUE(decoder.OpenFirst()) << c.name;
    const std::string body = Bz2(content);
    // A digest mismatch is no feed error: feeding and settling succeed in all three cases, and the
    // refusal shows only in the count and the listener call.
    ASSERT_TRUE(decoder.Feed(body.data(), body.size()).ok) << c.name;
    ASSERT_TRUE(decoder.Settle()) << c.name;  // blocks still in the pool come out
    EXPECT_EQ(ReadFile(dir.path() / "f.bin"), c.installed ? content : "old") << c.name;
    EXPECT_EQ(decoder.Mismatches(), c.installed ? 0 : 1) << c.name;
    EXPECT_EQ(mismatches.empty(), c.installed) << c.name;
    // No temporary file may remain, whether the new content was installed or refused.
    EXPECT_FALSE(fs::exists(FileSink::TemporaryFor(dir.path() / "f.bin"))) << c.name;
  }
}

}  // namespace

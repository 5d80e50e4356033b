/*
 * Checks how a manifest's text becomes a list of entries. Hash decoding, path rules, the receiver
 * of the download and timestamps are first tested on bare values; the later tests give the reader
 * whole documents and look at the entries kept and the boxes shown. Two outcomes are kept apart: a
 * bad entry or broken XML is reported in a box and the rest is used, while a missing or unreadable
 * timestamp makes the read fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/MessageBox.h"
#include "session/Manifest.h"
#include "session/ManifestReadFixture.h"
#include "session/ManifestStage.h"
#include "session/Paths.h"
#include "session/SessionTestSupport.h"

namespace {
using namespace SessionTest;

// Timestamps are held as the 64-bit pattern of a double. Copying the bytes keeps that pattern, so
// 1.0 gives 0x3FF0000000000000, where a cast would give 1.
int64_t Bits(double d) {
  int64_t v;
  std::memcpy(&v, &d, 8);
  return v;
}

TEST(SessionManifest, HashDecoding) {
  Digest lower{}, upper{};
  ASSERT_TRUE(ManifestReader::DecodeHash("d41d8cd98f00b204e9800998ecf8427e", lower));
  // Case does not matter, and text after the 32nd digit is ignored.
  ASSERT_TRUE(ManifestReader::DecodeHash("D41D8CD98F00B204E9800998ECF8427Eextra", upper));
  EXPECT_EQ(lower, upper);
  EXPECT_EQ(lower[0], 0xD4);
  EXPECT_EQ(lower[15], 0x7E);
  Digest d{};
  EXPECT_FALSE(ManifestReader::DecodeHash("d41d8cd98f00b204e9800998ecf8427", d));  // 31 digits
  EXPECT_FALSE(ManifestReader::DecodeHash("g41d8cd98f00b204e9800998ecf8427e", d));
  EXPECT_FALSE(ManifestReader::DecodeHash("", d));
  // The literal is split because a hex escape takes in all hex digits that follow it, so "41d8"
  // would become part of the \xff.
  EXPECT_FALSE(
      ManifestReader::DecodeHash("\xff"
                                 "41d8cd98f00b204e9800998ecf8427e",
                                 d));
}

// Why a manifest path is refused; when several reasons apply, the first of
// NUL, not UTF-8, control character, ':', absolute, bad segment is named.
TEST(SessionManifest, UnsafePathReasons) {
  // An empty reason means the path is accepted. Texts with a NUL are given a length, since a plain
  // literal would end there. Rows with several faults pin the order: "..\a:b" with a NUL has three
  // and is refused for the NUL.
  const struct {
    Text path;
    const char* reason;
  } cases[] = {
      {u"data\\file.bin", ""},
      {u"a/b\\c", ""},
      {u"..x\\.y\\x..", ""},
      {u"", "empty path"},
      {Text(u"a\0b", 3), "NUL in path"},
      {Text(u"..\\a:b\0", 8), "NUL in path"},
      {u"C:\\win", "drive letter or stream name"},
      {u"\\..\\a:b", "drive letter or stream name"},
      {u"\\abs", "absolute path"},
      {u"/etc/passwd", "absolute path"},
      {u"a\\\\b", "empty segment"},
      {u"dir\\", "empty segment"},
      {u"..\\evil", "\"..\" segment"},
      {u"a\\b\\..", "\"..\" segment"},
      {u"a/./b", "\".\" segment"},
      {u".\\a\\\\b", "\".\" segment"},
      {u"two\nlines", "control character"},
      {Text(u"lone\xD800.txt"), "not valid UTF-8"},
      {Text(u"\xDC00\0", 2), "NUL in path"},
      {u"pair\U0001F600.txt", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Paths::UnsafeReason(c.path), c.reason) << TextCodec::Utf8(c.path);
  }
}

// The announced size only prepares room: a wrong or negative one still gets
// the list as it arrives; one past the bound ends the transfer.
TEST(SessionManifest, ReceiverTakesTheListWhateverSizeWasAnnounced) {
  const std::string body = "<files><release timestamp=\"1\"/></files>";
  // The body is 39 bytes long, so the first size is the true one. 67108865 is 64 MiB plus one
  // byte.
  const struct {
    const char* header;
    bool accepted;
  } cases[] = {{"Content-Length: 39\r\n", true},      {"Content-Length: 0\r\n", true},
               {"Content-Length: -5\r\n", true},      {"Content-Length: 3\r\n", true},
               {"Content-Length: 9999999\r\n", true}, {"Content-Length: 67108865\r\n", false},
               {"Content-Type: text/xml\r\n", true}};
  for (const auto& c : cases) {
    ManifestStage::Receiver received;
    EXPECT_EQ(received.Header(c.header), c.accepted) << c.header;
    EXPECT_EQ(received.TooLarge(), !c.accepted) << c.header;
    if (!c.accepted) continue;
    // The list comes in two pieces, 10 bytes and the other 29, so the second must be appended to
    // the first.
    EXPECT_TRUE(received.Data(body.data(), 10)) << c.header;
    EXPECT_TRUE(received.Data(body.data() + 10, body.size() - 10)) << c.header;
    EXPECT_EQ(received.Text(), body) << c.header;
  }
}

TEST(SessionManifest, TimestampConversion) {
  EXPECT_EQ(ManifestReader::ParseTimestamp("1").value(), 1);
  EXPECT_EQ(ManifestReader::ParseTimestamp("3FF0000000000001").value(), 0x3FF0000000000001);
  // Sixteen digits may set all 64 bits; the result is the pattern of -1, not an overflow.
  EXPECT_EQ(ManifestReader::ParseTimestamp("ffffffffffffffff").value(), -1);
  // Refused are an empty text, letters that are no hex digits, a 17th digit, a sign and a leading
  // space. The message quotes the text behind "0x", so the empty one reads '0x'.
  for (const char* bad : {"", "xyz", "12345678901234567", "-1", " 1"}) {
    const auto refused = ManifestReader::ParseTimestamp(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.message(), "'0x" + std::string(bad) + "' is not a valid integer value");
  }
}

TEST(SessionManifest, TimestampOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int64_t manifest, stored;
    bool newer;
  };
  // The order is that of doubles, not of integers. The NaN pattern is a large positive integer and
  // would beat 0 as one, yet a NaN on either side gives false.
  const Case cases[] = {
      {Bits(2.0), Bits(1.0), true},
      {Bits(1.0), Bits(1.0), false},
      {Bits(1.0), 0, true},
      {Bits(-5.0), 0, false},  // negative never newer than +0.0
      {static_cast<int64_t>(0x8000000000000001ULL), 0, false},
      {Bits(nan), 0, false},
      {Bits(1.0), Bits(nan), false},
      {0x0000000000000002, 0x0000000000000001, true},  // denormals still order
  };
  for (const Case& c : cases) EXPECT_EQ(ManifestReader::IsNewer(c.manifest, c.stored), c.newer);
}

TEST_F(SessionManifestRead, ReadsEntriesSelfAndFlags) {
  // The first child gives the timestamp and the second, named self, becomes m.self. Its hash is
  // kept as text, so "ABC" passes here although it is too short to decode.
  const std::string xml = std::string("<files><t timestamp=\"1A\"/>") +
                          "<self path=\"launcher\" hash=\"ABC\" size=\"77\"/>" +
                          "<critical path=\"data\\c.pak\" hash=\"" + kHash + "\" size=\"5\"/>" +
                          "<Critical path=\"b.txt\" hash=\"" + kHash + "\" once=\"\"/>" +
                          "<self path=\"x\\ü.dat\" hash=\"" + kHash + "\" size=\"9\" once=\"0\"/>" +
                          "</files>";
  const Manifest m = ManifestReader::Read(xml).value();
  EXPECT_EQ(m.newTimestamp, 0x1A);
  ASSERT_TRUE(m.self);
  EXPECT_EQ(m.self->pathUtf8, "launcher");
  EXPECT_EQ(m.self->hashText, "ABC");
  EXPECT_EQ(m.self->size, 77);
  // Five children, less the timestamp and the self entry, leave three.
  ASSERT_EQ(m.entries.size(), 3u);
  EXPECT_TRUE(m.entries[0].critical);
  EXPECT_FALSE(m.entries[0].once);
  EXPECT_EQ(m.entries[0].path, u"data\\c.pak");
  EXPECT_EQ(m.entries[0].size, 5);
  EXPECT_EQ(m.entries[0].hash[1], 0x11);
  EXPECT_FALSE(m.entries[1].critical);  // names compare case included
  // The attribute counts by being present: an empty value sets the flag, and so does "0" further
  // down.
  EXPECT_TRUE(m.entries[1].once);
  EXPECT_EQ(m.entries[1].size, 0);            // missing size reads 0
  EXPECT_EQ(m.entries[2].path, u"x\\ü.dat");  // a third "self" is an ordinary entry
  EXPECT_TRUE(m.entries[2].once);
  EXPECT_TRUE(boxes.Boxes().empty());
}

// The first child is named self and has a path and a hash, but only its timestamp is used.
TEST_F(SessionManifestRead, FirstChildOnlySuppliesTimestamp) {
  const Manifest m = ManifestReader::Read("<r><self timestamp=\"2\" path=\"a\" hash=\"" +
                                          std::string(kHash) + "\"/></r>")
                         .value();
  EXPECT_EQ(m.newTimestamp, 2);
  EXPECT_FALSE(m.self);
  EXPECT_TRUE(m.entries.empty());
}

TEST_F(SessionManifestRead, UnsafeMalformedAndNegativeEntriesAreReportedAndSkipped) {
  std::string xml = "<r><t timestamp=\"1\"/>";
  for (const char* path : {"..\\evil", "\\abs", "C:\\win", "a\\\\b", "a\\..\\..\\b", "ok\\", "",
                           "s:stream", "/etc/passwd", "a/../../b"}) {
    xml += "<f path=\"" + std::string(path) + "\" hash=\"" + kHash + "\" size=\"1\"/>";
  }
  xml += "<f path=\"badhash\" hash=\"123\" size=\"1\"/>";
  xml += "<f path=\"nohash\" size=\"1\"/>";
  xml += "<f path=\"minus\" hash=\"" + std::string(kHash) + "\" size=\"-1\"/>";
  xml += "<f path=\"good\\file.txt\" hash=\"" + std::string(kHash) + "\" size=\"3\"/></r>";
  const Manifest m = ManifestReader::Read(xml).value();
  ASSERT_EQ(m.entries.size(), 1u);
  EXPECT_EQ(m.entries[0].path, u"good\\file.txt");
  const auto shown = boxes.Boxes();
  // All skipped entries share one box, however many there are.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, u"Error in XML file!");
  const std::string text = TextCodec::Utf8(shown[0].text);
  // Ten refused paths, a short hash, a missing hash and a negative size make 13.
  EXPECT_NE(text.find("Skipped 13 manifest entries"), std::string::npos) << text;
  for (const char* named : {"..\\evil", "C:\\win", "badhash", "nohash", "minus", "/etc/passwd"}) {
    EXPECT_NE(text.find(named), std::string::npos) << named;
  }
}

// Paths whose text changes on the way in (bytes that are not UTF-8, references
// to NUL, a surrogate or a control character) depend on the system's XML
// reader: SessionManifestAlteredTest.cpp (Linux), win/SessionManifestAlteredTest.cpp.

TEST_F(SessionManifestRead, SelfEntryCarriesTheVerdictOnItsPath) {
  // Unlike an ordinary entry, a self entry with a refused path is not skipped but kept together
  // with the reason.
  const struct {
    const char* path;
    const char* unsafe;
  } cases[] = {
      {"launcher", ""},
      {"..\\launcher", "\"..\" segment"},
  };
  for (const auto& c : cases) ExpectSelfVerdict(c.path, c.unsafe);
}

TEST_F(SessionManifestRead, ParseErrorGoesOnWithWhatWasBuilt) {
  const Manifest m =
      ManifestReader::Read(std::string("<r><t timestamp=\"5\"/><f path=\"a\" hash=\"") + kHash +
                           "\" size=\"1\"/><f path=\"b\"")
          .value();
  EXPECT_EQ(m.newTimestamp, 5);
  // The text ends inside the second f tag: a was complete by then and is kept, b is not.
  ASSERT_EQ(m.entries.size(), 1u);
  ASSERT_FALSE(boxes.Boxes().empty());
  EXPECT_EQ(boxes.Boxes()[0].caption, u"Error in XML file!");
  EXPECT_FALSE(boxes.Boxes()[0].text.empty());
}

TEST_F(SessionManifestRead, MissingTimestampEndsTheSession) {
  // In the fourth text the first child is the word "text", not an element, so the timestamp behind
  // it is not found.
  for (const char* xml : {"", "not xml at all", "<r/>", "<r>text<t timestamp=\"1\"/></r>",
                          "<r><t/></r>", "<r><t timestamp=\"zz\"/></r>"}) {
    const auto read = ManifestReader::Read(xml);
    ASSERT_FALSE(read) << xml;
    EXPECT_NE(read.message().find("is not a valid integer value"), std::string::npos) << xml;
  }
}

TEST_F(SessionManifestRead, ParsingStopsAtFirstZeroByte) {
  std::string xml = "<r><t timestamp=\"1\"/></r>";
  // The zero byte is added as a counted string, because a literal would end at it and the garbage
  // would follow directly.
  xml += std::string(1, '\0') + "garbage";
  EXPECT_EQ(ManifestReader::Read(xml).value().newTimestamp, 1);
  EXPECT_TRUE(boxes.Boxes().empty());
}

}  // namespace

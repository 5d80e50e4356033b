#include "session/Manifest.h"

#include <array>
#include <bit>
#include <cstdint>
#include <pugixml.hpp>

#include "platform/MessageBox.h"
#include "session/Paths.h"
#include "session/SessionError.h"
#include "session/Utf8.h"

namespace ManifestReader {

namespace {
// Value of each byte as a hexadecimal digit, -1 for other bytes. A table
// rather than comparisons: a manifest's digests are random digits, on which
// the comparisons' branches guess wrong a third of the time.
constexpr std::array<int8_t, 256> kHexDigits = [] {
  std::array<int8_t, 256> table{};
  table.fill(-1);
  for (int c = '0'; c <= '9'; ++c) table[static_cast<size_t>(c)] = static_cast<int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) table[static_cast<size_t>(c)] = static_cast<int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) table[static_cast<size_t>(c)] = static_cast<int8_t>(c - 'A' + 10);
  return table;
}();

int HexValue(char c) { return kHexDigits[static_cast<unsigned char>(c)]; }

constexpr size_t kListedRejects = 20;
// Each skipped path is named by its start and its end, so the list stays readable.
constexpr size_t kListedPathLength = 160;
}  // namespace

bool DecodeHash(std::string_view text, Digest& out) {
  if (text.size() < 32) return false;
  Digest d{};
  for (size_t k = 0; k < 16; ++k) {
    const int hi = HexValue(text[2 * k]);
    const int lo = HexValue(text[2 * k + 1]);
    if (hi < 0 || lo < 0) return false;
    d[k] = static_cast<uint8_t>(hi * 16 + lo);
  }
  out = d;
  return true;
}

bool ParseRawSize(std::string_view text, int64_t& out) {
  if (text.empty() || text.size() > 19) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > static_cast<uint64_t>(INT64_MAX)) return false;
  out = static_cast<int64_t>(value);
  return true;
}

int64_t ParseTimestamp(std::string_view digits) {
  const std::string tried = "0x" + std::string(digits);
  if (digits.empty() || digits.size() > 16) {
    throw SessionError("'" + tried + "' is not a valid integer value");
  }
  uint64_t value = 0;
  for (char c : digits) {
    const int v = HexValue(c);
    if (v < 0) throw SessionError("'" + tried + "' is not a valid integer value");
    value = value << 4 | static_cast<uint64_t>(v);
  }
  return static_cast<int64_t>(value);
}

bool IsNewer(int64_t manifestTimestamp, int64_t storedTimestamp) {
  return std::bit_cast<double>(manifestTimestamp) > std::bit_cast<double>(storedTimestamp);
}

Manifest Read(const std::string& manifestText) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_string(manifestText.c_str(), pugi::parse_default);
  if (!parsed) {
    ShowMessage(TextCodec::FromUtf8Lossy(parsed.description()),
                TextCodec::Ascii("Error in XML file!"), MsgIcon::Error);
  }

  Manifest manifest;
  pugi::xml_node node = doc.document_element().first_child();
  manifest.newTimestamp = ParseTimestamp(node.attribute("timestamp").value());
  node = node.next_sibling();
  if (node && std::string_view(node.name()) == "self") {
    SelfEntry self;
    self.pathUtf8 = node.attribute("path").value();
    self.path = FromUtf8(self.pathUtf8);
    self.hashText = node.attribute("hash").value();
    self.size = node.attribute("size").as_llong();
    // A malformed rawsize bounds nothing; the self-update checks the digest anyway.
    if (const pugi::xml_attribute raw = node.attribute("rawsize")) {
      if (!ParseRawSize(raw.value(), self.rawSize)) self.rawSize = -1;
    }
    manifest.self = std::move(self);
    node = node.next_sibling();
  }

  Text rejected;
  size_t rejectCount = 0;
  for (; node; node = node.next_sibling()) {
    const char* rawPath = node.attribute("path").value();
    File entry;
    entry.critical = std::string_view(node.name()) == "critical";
    entry.once = static_cast<bool>(node.attribute("once"));
    entry.path = FromUtf8(rawPath);
    entry.size = node.attribute("size").as_llong();
    // Entries the session could not handle safely are named and skipped.
    std::string reason = Paths::UnsafeReason(entry.path);
    if (reason.empty() && !DecodeHash(node.attribute("hash").value(), entry.hash)) {
      reason = "malformed hash";
    }
    if (reason.empty() && entry.size < 0) reason = "negative size";
    if (const pugi::xml_attribute raw = node.attribute("rawsize");
        reason.empty() && raw && !ParseRawSize(raw.value(), entry.rawSize)) {
      reason = "malformed rawsize";
    }
    if (!reason.empty()) {
      if (++rejectCount <= kListedRejects) {
        rejected += u"\"" +
                    TextCodec::Shorten(TextCodec::FromUtf8Lossy(rawPath), kListedPathLength) +
                    u"\": " + TextCodec::Ascii(reason) + u"\n";
      }
      continue;
    }
    manifest.entries.push_back(std::move(entry));
  }
  if (rejectCount > 0) {
    if (rejectCount > kListedRejects) {
      rejected += TextCodec::Ascii("... and " + std::to_string(rejectCount - kListedRejects) +
                                   " more\n");
    }
    ShowMessage(TextCodec::Ascii("Skipped " + std::to_string(rejectCount) + " manifest entries:\n") +
                    rejected,
                TextCodec::Ascii("Error in XML file!"), MsgIcon::Error);
  }
  return manifest;
}

}  // namespace ManifestReader

#include "session/Manifest.h"

#include <array>
#include <bit>
#include <cstdint>
#include <pugixml.hpp>

#include "platform/Digest.h"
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

Manifest Read(std::string_view manifestText, bool readSha256) {
  // The text is read up to its first zero byte, as load_string reads it.
  const std::string_view text = manifestText.substr(0, manifestText.find('\0'));
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    ShowMessage(TextCodec::FromUtf8Lossy(parsed.description()),
                TextCodec::Ascii("Error in XML file!"), MsgIcon::Error);
  }

  Manifest manifest;
  auto sha256Of = [&](pugi::xml_node n) -> std::optional<Sha256Digest> {
    if (!readSha256) return std::nullopt;
    Sha256Digest digest{};
    if (Digests::FromHex(n.attribute("sha256").value(), digest)) return digest;
    ++manifest.withoutSha256;
    return std::nullopt;
  };
  pugi::xml_node node = doc.document_element().first_child();
  manifest.newTimestamp = ParseTimestamp(node.attribute("timestamp").value());
  node = node.next_sibling();
  if (node && std::string_view(node.name()) == "self") {
    SelfEntry self;
    self.pathUtf8 = node.attribute("path").value();
    self.path = FromUtf8(self.pathUtf8);
    self.hashText = node.attribute("hash").value();
    self.size = node.attribute("size").as_llong();
    self.sha256 = sha256Of(node);
    manifest.self = std::move(self);
    node = node.next_sibling();
  }

  std::string rejected;
  size_t rejectCount = 0;
  for (; node; node = node.next_sibling()) {
    const char* rawPath = node.attribute("path").value();
    File entry;
    entry.critical = std::string_view(node.name()) == "critical";
    entry.once = static_cast<bool>(node.attribute("once"));
    entry.path = FromUtf8(rawPath);
    entry.size = node.attribute("size").as_llong();
    entry.sha256 = sha256Of(node);
    // Entries the session could not handle safely are named and skipped.
    std::string reason = Paths::UnsafeReason(entry.path);
    if (reason.empty() && !DecodeHash(node.attribute("hash").value(), entry.hash)) {
      reason = "malformed hash";
    }
    if (reason.empty() && entry.size < 0) reason = "negative size";
    if (!reason.empty()) {
      if (++rejectCount <= kListedRejects) {
        rejected += "\"" + std::string(rawPath) + "\": " + reason + "\n";
      }
      continue;
    }
    manifest.entries.push_back(std::move(entry));
  }
  if (rejectCount > 0) {
    if (rejectCount > kListedRejects) {
      rejected += "... and " + std::to_string(rejectCount - kListedRejects) + " more\n";
    }
    ShowMessage(TextCodec::FromUtf8Lossy("Skipped " + std::to_string(rejectCount) +
                                         " manifest entries:\n" + rejected),
                TextCodec::Ascii("Error in XML file!"), MsgIcon::Error);
  }
  return manifest;
}

}  // namespace ManifestReader

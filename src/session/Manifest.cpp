#include "session/Manifest.h"

#include <bit>
#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <vector>

#include "formats/Hex.h"
#include "formats/ManifestPath.h"
#include "platform/Digest.h"
#include "platform/MessageBox.h"
#include "session/SessionError.h"
#include "session/Utf8.h"

namespace ManifestReader {

namespace {
constexpr size_t kListedRejects = 20;
// Each skipped path is named by its start and its end, so the list stays readable.
constexpr size_t kListedPathLength = 160;

// Whether a character reference in `raw` (an attribute's text as written)
// stands for a NUL. The parser reads a reference's value in 32 bits, so a
// multiple of 2^32 writes a NUL as well as "&#0;" does.
bool HoldsNulReference(std::string_view raw) {
  for (size_t at = raw.find("&#"); at != std::string_view::npos; at = raw.find("&#", at + 2)) {
    size_t i = at + 2;
    const bool hex = i < raw.size() && raw[i] == 'x';
    if (hex) ++i;
    const size_t first = i;
    uint32_t value = 0;
    for (; i < raw.size(); ++i) {
      const int digit = hex ? Hex::Digit(raw[i]) : raw[i] >= '0' && raw[i] <= '9' ? raw[i] - '0' : -1;
      if (digit < 0) break;
      value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    }
    if (i > first && i < raw.size() && raw[i] == ';' && value == 0) return true;
  }
  return false;
}

// The parser writes a NUL where a path says "&#0;", and the text reads as cut
// there. A second reading, references left as written, tells which children
// of the document element hold one; only manifests with a reference at all
// pay for it.
std::vector<bool> PathsHoldingNul(std::string_view manifestText) {
  std::vector<bool> held;
  if (manifestText.find("&#") == std::string_view::npos) return held;
  pugi::xml_document raw;
  raw.load_buffer(manifestText.data(), manifestText.size(),
                  pugi::parse_default & ~pugi::parse_escapes, pugi::encoding_utf8);
  for (pugi::xml_node node = raw.document_element().first_child(); node; node = node.next_sibling()) {
    held.push_back(HoldsNulReference(node.attribute("path").value()));
  }
  return held;
}

// Why the path of the child at `position` may not be used; `text` is what
// the parser gave, cut at a NUL when the path held one.
std::string PathReason(std::string_view text, const std::vector<bool>& heldNul, size_t position) {
  if (position < heldNul.size() && heldNul[position]) {
    // The rule sees the NUL too; what followed it cannot change the verdict.
    return std::string(ManifestPath::UnsafeReason(std::string(text) + '\0'));
  }
  return std::string(ManifestPath::UnsafeReason(text));
}
}  // namespace

bool DecodeHash(std::string_view text, Digest& out) { return Hex::DecodeLeading(text, out); }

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
  const std::optional<uint64_t> value = Hex::ParseTimestamp(digits);
  if (!value) throw SessionError("'0x" + std::string(digits) + "' is not a valid integer value");
  return static_cast<int64_t>(*value);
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
  const std::vector<bool> heldNul = PathsHoldingNul(text);
  size_t position = 0;  // of `node` among the document element's children
  pugi::xml_node node = doc.document_element().first_child();
  manifest.newTimestamp = ParseTimestamp(node.attribute("timestamp").value());
  node = node.next_sibling();
  ++position;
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
    self.sha256 = sha256Of(node);
    self.unsafe = PathReason(self.pathUtf8, heldNul, position);
    manifest.self = std::move(self);
    node = node.next_sibling();
    ++position;
  }

  Text rejected;
  size_t rejectCount = 0;
  for (; node; node = node.next_sibling(), ++position) {
    const char* rawPath = node.attribute("path").value();
    File entry;
    entry.critical = std::string_view(node.name()) == "critical";
    entry.once = static_cast<bool>(node.attribute("once"));
    entry.path = FromUtf8(rawPath);
    entry.size = node.attribute("size").as_llong();
    entry.sha256 = sha256Of(node);
    // Entries the session could not handle safely are named and skipped. The
    // rule reads the manifest's bytes: the text above has lost what was not UTF-8.
    std::string reason = PathReason(rawPath, heldNul, position);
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

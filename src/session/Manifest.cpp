#include "session/Manifest.h"

#include <bit>
#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <vector>

#include "formats/Hex.h"
#include "formats/ManifestPath.h"
#include "platform/MessageBox.h"
#include "session/SessionError.h"
#include "session/Utf8.h"

namespace ManifestReader {

namespace {
constexpr size_t kListedRejects = 20;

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
std::vector<bool> PathsHoldingNul(const std::string& manifestText) {
  std::vector<bool> held;
  if (manifestText.find("&#") == std::string::npos) return held;
  pugi::xml_document raw;
  raw.load_string(manifestText.c_str(), pugi::parse_default & ~pugi::parse_escapes);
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

int64_t ParseTimestamp(std::string_view digits) {
  const std::optional<uint64_t> value = Hex::ParseTimestamp(digits);
  if (!value) throw SessionError("'0x" + std::string(digits) + "' is not a valid integer value");
  return static_cast<int64_t>(*value);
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
  const std::vector<bool> heldNul = PathsHoldingNul(manifestText);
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
    self.unsafe = PathReason(self.pathUtf8, heldNul, position);
    manifest.self = std::move(self);
    node = node.next_sibling();
    ++position;
  }

  std::string rejected;
  size_t rejectCount = 0;
  for (; node; node = node.next_sibling(), ++position) {
    const char* rawPath = node.attribute("path").value();
    File entry;
    entry.critical = std::string_view(node.name()) == "critical";
    entry.once = static_cast<bool>(node.attribute("once"));
    entry.path = FromUtf8(rawPath);
    entry.size = node.attribute("size").as_llong();
    // Entries the session could not handle safely are named and skipped. The
    // rule reads the manifest's bytes: the text above has lost what was not UTF-8.
    std::string reason = PathReason(rawPath, heldNul, position);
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

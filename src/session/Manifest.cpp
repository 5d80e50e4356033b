#include "session/Manifest.h"

#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "formats/Hex.h"
#include "formats/ManifestPath.h"
#include "formats/ReservedNames.h"
#include "platform/Digest.h"
#include "platform/MessageBox.h"
#include "platform/XmlChildren.h"
#include "session/Utf8.h"

namespace ManifestReader {

namespace {
constexpr size_t kListedRejects = 20;
// Each skipped path is named by its start and its end, so the list stays readable.
constexpr size_t kListedPathLength = 160;

// An attribute's value as text ends at its first NUL (a reference to NUL
// leaves one); nothing when the element has no such attribute.
std::string_view View(const Xml::Element& element, std::string_view name) {
  const std::string* value = element.Find(name);
  return value == nullptr ? std::string_view()
                          : std::string_view(*value).substr(0, value->find('\0'));
}
std::string Value(const Xml::Element& element, std::string_view name) {
  return std::string(View(element, name));
}

// Why a path may not be used: unsafe (the rule sees a NUL in it too), or a
// name the launcher keeps for its own files.
// The index an entry names (attributes index, indexsize, indexsha256); none
// unless all three are well formed and the name is a safe index name. An
// entry without a usable index is simply fetched whole.
std::optional<DeltaRef> DeltaOf(const Xml::Element& node) {
  if (node.Find("index") == nullptr) return std::nullopt;
  DeltaRef ref;
  ref.path = Value(node, "index");
  const std::string_view suffix = ReservedNames::kIndexSuffix;
  if (!ManifestPath::UnsafeReason(ref.path).empty() || ref.path.size() <= suffix.size() ||
      std::string_view(ref.path).substr(ref.path.size() - suffix.size()) != suffix)
    return std::nullopt;
  if (!ManifestReader::ParseRawSize(Value(node, "indexsize"), ref.size) || ref.size == 0)
    return std::nullopt;
  if (!Digests::FromHex(Value(node, "indexsha256"), ref.sha256)) return std::nullopt;
  return ref;
}

std::string PathReason(const Xml::Element& element) {
  const std::string* value = element.Find("path");
  const std::string_view path = value == nullptr ? std::string_view() : std::string_view(*value);
  if (const std::string_view unsafe = ManifestPath::UnsafeReason(path); !unsafe.empty())
    return std::string(unsafe);
  const std::string_view reserved = ReservedNames::Reason(path);
  return reserved.empty() ? std::string() : "reserved name: " + std::string(reserved);
}

// A size as manifests have always been read: blanks, a sign, then decimal
// digits or "0x" and hexadecimal ones; what follows is ignored, a value
// beyond 64 bits is the nearest end of the range, no digits read as 0.
int64_t SizeValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
    ++i;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  const bool hex = i + 1 < text.size() && text[i] == '0' && (text[i + 1] | ' ') == 'x';
  if (hex) i += 2;
  while (i < text.size() && text[i] == '0') ++i;
  uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    const int digit = hex                                ? Hex::Digit(text[i])
                      : text[i] >= '0' && text[i] <= '9' ? text[i] - '0'
                                                         : -1;
    if (digit < 0) break;
    const uint64_t base = hex ? 16 : 10;
    if (value > (UINT64_MAX - static_cast<uint64_t>(digit)) / base) overflow = true;
    value = value * base + static_cast<uint64_t>(digit);
  }
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  if (negative) return overflow || value > kMax + 1 ? INT64_MIN : static_cast<int64_t>(0 - value);
  return overflow || value > kMax ? INT64_MAX : static_cast<int64_t>(value);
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

Result<int64_t> ParseTimestamp(std::string_view digits) {
  const std::optional<uint64_t> value = Hex::ParseTimestamp(digits);
  if (!value) return Fail("'0x" + std::string(digits) + "' is not a valid integer value");
  return static_cast<int64_t>(*value);
}

bool IsNewer(int64_t manifestTimestamp, int64_t storedTimestamp) {
  return std::bit_cast<double>(manifestTimestamp) > std::bit_cast<double>(storedTimestamp);
}

Result<Manifest> Read(std::string_view manifestText, bool readSha256) {
  // The text is read up to its first zero byte.
  const std::string_view text = manifestText.substr(0, manifestText.find('\0'));
  const Xml::Children doc = Xml::ReadChildren(text);
  if (!doc.error.empty()) {
    ShowMessage(TextCodec::FromUtf8Lossy(doc.error), TextCodec::Ascii("Error in XML file!"),
                MsgIcon::Error);
  }

  Manifest manifest;
  auto sha256Of = [&](const Xml::Element& n) -> std::optional<Sha256Digest> {
    if (!readSha256) return std::nullopt;
    Sha256Digest digest{};
    if (Digests::FromHex(View(n, "sha256"), digest)) return digest;
    ++manifest.withoutSha256;
    return std::nullopt;
  };
  const std::vector<Xml::Element>& nodes = doc.elements;
  size_t position = 0;  // of the child read next among the document element's children
  const Result<int64_t> timestamp =
      ParseTimestamp(nodes.empty() ? std::string() : Value(nodes[0], "timestamp"));
  if (!timestamp) return timestamp.error();
  manifest.newTimestamp = *timestamp;
  ++position;
  if (position < nodes.size() && nodes[position].name == "self") {
    const Xml::Element& node = nodes[position];
    SelfEntry self;
    self.pathUtf8 = Value(node, "path");
    self.path = FromUtf8(self.pathUtf8);
    self.hashText = Value(node, "hash");
    self.size = SizeValue(Value(node, "size"));
    // A malformed rawsize bounds nothing; the self-update checks the digest anyway.
    if (node.Find("rawsize") != nullptr) {
      if (!ParseRawSize(Value(node, "rawsize"), self.rawSize)) self.rawSize = -1;
    }
    self.sha256 = sha256Of(node);
    self.unsafe = PathReason(node);
    manifest.self = std::move(self);
    ++position;
  }

  Text rejected;
  size_t rejectCount = 0;
  // Room for every entry and the sentinel the check phase appends, so the
  // list of many thousand files is never moved as it grows.
  if (position < nodes.size()) manifest.entries.reserve(nodes.size() - position + 1);
  for (; position < nodes.size(); ++position) {
    const Xml::Element& node = nodes[position];
    const std::string_view rawPath = View(node, "path");
    File entry;
    entry.critical = node.name == "critical";
    entry.once = node.Find("once") != nullptr;
    entry.path = FromUtf8(rawPath);
    entry.size = SizeValue(View(node, "size"));
    entry.sha256 = sha256Of(node);
    // Entries the session could not handle safely are named and skipped. The
    // rule reads the manifest's bytes: the text above has lost what was not UTF-8.
    std::string reason = PathReason(node);
    if (reason.empty() && !DecodeHash(View(node, "hash"), entry.hash)) {
      reason = "malformed hash";
    }
    if (reason.empty() && entry.size < 0) reason = "negative size";
    if (reason.empty() && node.Find("rawsize") != nullptr &&
        !ParseRawSize(View(node, "rawsize"), entry.rawSize)) {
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
    entry.delta = DeltaOf(node);
    manifest.entries.push_back(std::move(entry));
  }
  if (rejectCount > 0) {
    if (rejectCount > kListedRejects) {
      rejected +=
          TextCodec::Ascii("... and " + std::to_string(rejectCount - kListedRejects) + " more\n");
    }
    ShowMessage(
        TextCodec::Ascii("Skipped " + std::to_string(rejectCount) + " manifest entries:\n") +
            rejected,
        TextCodec::Ascii("Error in XML file!"), MsgIcon::Error);
  }
  return manifest;
}

}  // namespace ManifestReader

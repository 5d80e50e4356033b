/*
 * Converts a release's records between memory and text: ManifestXml and ReadPreviousRelease write
 * and read files.xml through pugixml, while CacheText and ReadCache do the same for a line-based
 * cache. Timestamps pass through both as the hex of a double's bit pattern, so no decimal rounding
 * can change them between publishes. The writers return text and touch no file, which leaves
 * storing it to the caller. The readers do not fail on bad input: they hand back what they could
 * gather, with a warning in the manifest's case.
 */
#include "publish/Release.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <pugixml.hpp>
#include <sstream>

#include "formats/Hex.h"
#include "platform/FileIo.h"

namespace Publish {

uint64_t DoubleBits(double value) { return std::bit_cast<uint64_t>(value); }
double BitsDouble(uint64_t bits) { return std::bit_cast<double>(bits); }

std::string TimestampHex(uint64_t bits) { return Hex::Timestamp(bits); }

std::optional<uint64_t> ParseTimestampHex(const std::string& text) {
  return Hex::ParseTimestamp(text);
}

std::optional<uint64_t> NextTimestamp(double now, std::optional<double> previous) {
  // A clock value that is zero, negative, NaN or infinite is replaced by 1.0, which keeps the
  // result positive and finite.
  double next = now > 0 && std::isfinite(now) ? now : 1.0;
  // A NaN previous value is ignored, since nothing can be ordered against it. With previous 5.0
  // and now 3.0 the result is the next double above 5.0; with now 6.0 it is 6.0 itself.
  if (previous && !std::isnan(*previous) && *previous >= next) {
    if (std::isinf(*previous)) return std::nullopt;
    // The clock went back (or two publishes share an instant): step just past.
    next = std::nextafter(*previous, std::numeric_limits<double>::infinity());
    // Stepping up from the largest finite double gives infinity, so that case has no successor
    // either.
    if (std::isinf(next)) return std::nullopt;
  }
  return DoubleBits(next);
}

namespace {
void AddEntry(pugi::xml_node parent, const char* name, const ManifestEntry& e, bool withOnce) {
  pugi::xml_node node = parent.append_child(name);
  node.append_attribute("path") = e.path.c_str();
  node.append_attribute("hash") = e.hash.c_str();
  node.append_attribute("size") = static_cast<unsigned long long>(e.size);
  // What the stream decodes to: launchers stop a download that passes it.
  node.append_attribute("rawsize") = static_cast<unsigned long long>(e.rawSize);
  if (!e.sha256.empty()) node.append_attribute("sha256") = e.sha256.c_str();
  if (withOnce && e.once) node.append_attribute("once") = "1";
  // A big file's chunk index; launchers that know nothing of it skip these.
  if (!e.index.empty()) {
    node.append_attribute("index") = e.index.c_str();
    node.append_attribute("indexsize") = static_cast<unsigned long long>(e.indexSize);
    node.append_attribute("indexsha256") = e.indexSha256.c_str();
  }
}
}  // namespace

std::string ManifestXml(const Manifest& manifest) {
  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  pugi::xml_node root = doc.append_child("files");
  // This element has to stay the first child of the root: ReadPreviousRelease takes the timestamp
  // from the first child and looks for paths only in the siblings after it.
  root.append_child("release").append_attribute("timestamp") =
      TimestampHex(manifest.timestamp).c_str();
  if (manifest.self) AddEntry(root, "self", *manifest.self, false);
  for (const ManifestEntry& e : manifest.entries)
    AddEntry(root, e.critical ? "critical" : "file", e, true);
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

PreviousRelease ReadPreviousRelease(const std::filesystem::path& manifestFile) {
  PreviousRelease prev;
  std::error_code ec;
  // A missing file, or one whose status cannot be read, counts as a first publish: the result is
  // empty and carries no warning.
  if (!std::filesystem::exists(manifestFile, ec)) return prev;
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_file(manifestFile.c_str());
  // A parse error does not end the read. pugixml keeps the nodes it built before the error, so the
  // timestamp and paths found up to there are still collected.
  if (!parsed) prev.warning = std::string("previous files.xml is damaged: ") + parsed.description();
  pugi::xml_node first = doc.document_element().first_child();
  if (auto bits = ParseTimestampHex(first.attribute("timestamp").value())) {
    prev.timestamp = BitsDouble(*bits);
  } else if (prev.warning.empty()) {
    prev.warning = "previous files.xml has no readable timestamp";
  }
  for (pugi::xml_node n = first.next_sibling(); n; n = n.next_sibling()) {
    const char* path = n.attribute("path").value();
    if (*path) prev.paths.emplace_back(path);
  }
  return prev;
}

Cache ReadCache(const std::filesystem::path& file) {
  Cache cache;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  // The header must match exactly. Otherwise the cache comes back empty, with level 0 and no
  // timestamp.
  if (!in || !std::getline(in, line) || line != "publish-cache 1") return cache;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "level") {
      fields >> cache.level;
    } else if (kind == "timestamp") {
      std::string hex;
      fields >> hex;
      if (auto bits = ParseTimestampHex(hex)) cache.timestamp = BitsDouble(*bits);
    } else if (kind == "file") {
      CacheEntry e;
      // Exactly one space is taken after the last number, so a path that itself begins with spaces
      // survives. A line with a bad field is skipped and the lines after it still count.
      if (!(fields >> e.size >> e.mtimeNs >> e.hash >> e.bz2Size) || fields.get() != ' ') continue;
      // The path is the rest of the line; it may hold spaces.
      std::string path;
      std::getline(fields, path);
      if (!path.empty() && e.hash.size() == 32) cache.entries[path] = e;
    }
  }
  return cache;
}

std::string CacheText(const Cache& cache) {
  std::ostringstream out;
  out << "publish-cache 1\n";
  out << "level " << cache.level << "\n";
  if (cache.timestamp) out << "timestamp " << TimestampHex(DoubleBits(*cache.timestamp)) << "\n";
  // The path goes last because ReadCache splits the other fields at spaces. The map's order makes
  // equal caches give equal text.
  for (const auto& [path, e] : cache.entries)
    out << "file " << e.size << ' ' << e.mtimeNs << ' ' << e.hash << ' ' << e.bz2Size << ' ' << path
        << "\n";
  return out.str();
}

}  // namespace Publish

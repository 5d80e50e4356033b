/*
 * Turns the mirror list into resource text and back, one address per line. Parse puts each
 * non-empty line through Problem and stops at the first one refused. Own reads the running
 * program's resource through Parse and gives an empty list when the resource is absent or a line
 * is refused.
 */
#include "session/Mirrors.h"

#include "formats/TextLines.h"

namespace Mirrors {

ResourceKey Resource() { return ResourceKey::Named(ResType::RcData, u"MIRRORS"); }

std::string ListText(const std::vector<std::string>& urls) {
  std::string text;
  for (const std::string& url : urls) text += url + "\n";
  return text;
}

std::string Problem(std::string_view url) {
  if (url.size() > kMaxLength) {
    return "a mirror's address is longer than " + std::to_string(kMaxLength) + " bytes";
  }
  // The empty test comes first, since back() on an empty view is undefined.
  if (url.empty() || url.back() != '/') return "a mirror's address must end with \"/\"";
  for (const char c : url) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
    // count as below 0x20.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return "a mirror's address holds a control character";
    }
  }
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return "a mirror's address must begin with http:// or https://";
  }
  return {};
}

Result<std::vector<std::string>> Parse(std::string_view text) {
  std::vector<std::string> urls;
  for (const std::string_view line : TextLines::NonEmpty(text)) {
    if (const std::string problem = Problem(line); !problem.empty()) {
      // The line as far as a reader needs it to find it.
      constexpr size_t kShown = 100;
      return Fail(problem + ": " + std::string(line.substr(0, kShown)) +
                  (line.size() > kShown ? "..." : ""));
    }
    urls.emplace_back(line);
  }
  return urls;
}

std::vector<std::string> Own() {
  const auto archive = OwnResources();
  const ResourceEntry* entry = archive->Find(Resource());
  if (entry == nullptr) return {};
  Result<std::vector<std::string>> urls = Parse(entry->data);
  return urls ? std::move(*urls) : std::vector<std::string>{};
}

}  // namespace Mirrors

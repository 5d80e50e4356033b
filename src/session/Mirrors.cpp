#include "session/Mirrors.h"

namespace Mirrors {

ResourceKey Resource() { return ResourceKey::Named(ResType::RcData, u"MIRRORS"); }

std::string ListText(const std::vector<std::string>& urls) {
  std::string text;
  for (const std::string& url : urls) text += url + "\n";
  return text;
}

std::string Problem(std::string_view url) {
  if (url.empty() || url.back() != '/') return "a mirror's address must end with \"/\"";
  for (const char c : url) {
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
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (const std::string problem = Problem(line); !problem.empty()) {
      return Fail(problem + ": " + std::string(line));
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

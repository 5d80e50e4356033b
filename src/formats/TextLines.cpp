/*
 * Cuts a text at its newlines into views of the caller's buffer, which must outlive the result.
 */
#include "formats/TextLines.h"

namespace TextLines {

std::vector<std::string_view> NonEmpty(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // Without a newline, end is npos and substr takes the rest.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace TextLines

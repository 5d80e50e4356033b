/*
 * Turns the text form of a string table into a map from id to text. ParseStringTable cuts the
 * source into lines, reads the id and passes the rest to Unquote, which strips the quotes and
 * resolves the escapes. The first bad line ends the parse with its number, so a caller gets a
 * complete table or none.
 */
#include "packsmith/StringTable.h"

#include <charconv>

#include "packsmith/Packsmith.h"

namespace packsmith {

namespace {

// The text between the quotes with its escapes resolved, or what is wrong.
Result<std::string> Unquote(std::string_view s) {
  // The length test keeps a single quote character from serving as both the opening and the
  // closing one.
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') {
    return Fail("the text must stand in double quotes");
  }
  s = s.substr(1, s.size() - 2);
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"') return Fail("a double quote inside the text must be written \\\"");
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i == s.size()) return Fail("the text ends with a lone backslash");
    switch (s[i]) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      default:
        return Fail(std::string("unknown escape \\") + s[i]);
    }
  }
  return out;
}

}  // namespace

Result<StringTable> ParseStringTable(std::string_view source) {
  StringTable table;
  size_t lineNo = 0;
  while (!source.empty()) {
    // Counted before blank lines and comments are skipped, so the number matches what an editor
    // shows.
    ++lineNo;
    const size_t eol = source.find('\n');
    std::string_view line = source.substr(0, eol);
    source = eol == std::string_view::npos ? std::string_view() : source.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') continue;
    // With blanks gone at both ends, whatever follows the id and its separator has a visible
    // character. The search for the text below therefore always finds one, and substr gets a valid
    // position.
    line = line.substr(first);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);

    std::string why;
    uint32_t id = 0;
    // Takes digits only, so "-1" fails as no number and 5000000000 as out of range, while 70000
    // parses and is caught by the limit.
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), id);
    const size_t idLen = static_cast<size_t>(end - line.data());
    if (ec != std::errc() || id > kMaxStringId) {
      why = "a line must start with a string id from 0 to 65535";
    } else if (idLen == line.size() || (line[idLen] != ' ' && line[idLen] != '\t')) {
      why = "the id must be followed by a space and the quoted text";
    } else if (Result<std::string> text =
                   Unquote(line.substr(line.find_first_not_of(" \t", idLen)));
               !text) {
      // Each failing branch only sets why, so the line number is added in one place.
      why = text.message();
    } else if (!TextCodec::IsValidUtf8(*text)) {
      // Must precede the conversion, which is lossy and would hide the bad bytes.
      why = "the text is not valid UTF-8";
    } else if (!table.emplace(id, TextCodec::FromUtf8Lossy(*text)).second) {
      why = "string id " + std::to_string(id) + " appears twice";
    }
    if (!why.empty()) return Fail("line " + std::to_string(lineNo) + ": " + why);
  }
  return table;
}

}  // namespace packsmith

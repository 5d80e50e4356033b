/*
 * Turns raw text from an HTTP request into values the server can act on: a decoded path, a byte
 * range measured against a file size, and a status for the transfer coding. The functions share no
 * state, and bad input comes back as a return value, not an exception. Trimming, case-blind
 * comparison and strict number parsing sit in local helpers, so the public functions agree on what
 * counts as blank or a digit.
 */
#include "update-server/Request.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "formats/Hex.h"

namespace UpdateServer {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values other than EOF, so bytes above 127 go
           // through unsigned char first.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// All digits, no sign, no spaces; false on overflow.
bool ParseDecimal(std::string_view s, uint64_t& value) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  // The digit check above has ruled out signs and blanks, so what can still fail here is a number
  // too large for 64 bits.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::optional<std::string> DecodeRequestPath(std::string_view target) {
  // The query is cut before decoding, so an escaped "%3F" stays in the path as a '?'.
  target = target.substr(0, target.find('?'));
  if (target.empty() || target.front() != '/') return std::nullopt;
  std::string out;
  out.reserve(target.size());
  for (size_t i = 0; i < target.size(); ++i) {
    if (target[i] != '%') {
      out.push_back(target[i]);
      continue;
    }
    // Both digits must lie inside the target: "/%4" has size 3 and '%' at 1, so 1 + 2 >= 3 refuses
    // it.
    if (i + 2 >= target.size()) return std::nullopt;
    int hi = Hex::Digit(target[i + 1]);
    int lo = Hex::Digit(target[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

ByteRange ParseByteRange(std::string_view header, uint64_t size) {
  ByteRange whole;
  header = Trim(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size() || !EqualsNoCase(header.substr(0, kUnit.size()), kUnit))
    return whole;
  std::string_view bounds = Trim(header.substr(kUnit.size()));
  if (bounds.find(',') != std::string_view::npos) return whole;
  size_t dash = bounds.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view first = Trim(bounds.substr(0, dash)), last = Trim(bounds.substr(dash + 1));
  ByteRange r;
  r.kind = ByteRange::kPart;
  uint64_t a = 0, b = 0;
  if (first.empty()) {  // the last N bytes
    if (!ParseDecimal(last, b)) return whole;
    // An empty file has no last byte, and size - 1 below would wrap around.
    if (b == 0 || size == 0) return ByteRange{ByteRange::kUnsatisfiable};
    // With size 1000, "bytes=-300" gives 700 to 999; asking for the last 5000 is clamped to the
    // whole file, 0 to 999.
    r.start = size - std::min(b, size);
    r.end = size - 1;
    return r;
  }
  if (!ParseDecimal(first, a)) return whole;
  // A reversed range such as "bytes=5-2" is malformed rather than unsatisfiable, so it yields the
  // whole file.
  if (!last.empty() && (!ParseDecimal(last, b) || b < a)) return whole;
  // This also catches size 0, which keeps size - 1 below from wrapping.
  if (a >= size) return ByteRange{ByteRange::kUnsatisfiable};
  r.start = a;
  // An end past the file is cut back: "bytes=900-5000" of 1000 bytes becomes 900 to 999.
  r.end = last.empty() ? size - 1 : std::min(b, size - 1);
  return r;
}

int CheckTransferEncoding(std::string_view value) {
  if (EqualsNoCase(Trim(value), "chunked")) return 0;
  // Split the list to tell a misplaced or repeated chunked (a framing error)
  // from a coding this server does not know.
  bool chunked = false;
  while (true) {
    size_t comma = value.find(',');
    if (EqualsNoCase(Trim(value.substr(0, comma)), "chunked")) chunked = true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  // "gzip, chunked" gives 400, while "gzip" alone or an empty value gives 501.
  return chunked ? 400 : 501;
}

}  // namespace UpdateServer

/*
 * Reads the list of file names out of a form-encoded request body. ParseBatchBody finds the field
 * while the body is still encoded, decodes its value once with PercentDecode, and then cuts the
 * result into names; a failure leaves a status and a message but no names.
 */
#include "update-server/Batch.h"

namespace UpdateServer {
namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool PercentDecode(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // Both digits must lie inside the text: "%4" fails, as 0 + 2 reaches its size of 2, while
      // "%41" gives 'A'.
      if (i + 2 >= in.size()) return false;
      int hi = HexValue(in[i + 1]);
      int lo = HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return true;
}

BatchRequest ParseBatchBody(std::string_view body, size_t maxFiles) {
  BatchRequest request;
  auto fail = [&](int status, const char* message) {
    request.status = status;
    request.message = message;
    request.names.clear();
    return request;
  };
  std::string_view encoded;
  bool found = false;
  while (!found) {
    size_t amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    size_t eq = pair.find('=');
    // The first "files" field wins. As decoding comes later, an encoded '&' (%26) cannot end it.
    if (eq != std::string_view::npos && pair.substr(0, eq) == "files") {
      encoded = pair.substr(eq + 1);
      found = true;
    }
    if (amp == std::string_view::npos) break;
    body.remove_prefix(amp + 1);
  }
  if (!found) return fail(400, "bad request: no files field\n");
  std::string list;
  if (!PercentDecode(encoded, list)) return fail(400, "bad request: malformed percent-encoding\n");
  if (list.empty()) return fail(400, "bad request: empty file list\n");
  static constexpr std::string_view kSep = ".bz2;";
  size_t start = 0;
  while (true) {
    if (request.names.size() >= maxFiles) return fail(413, "too many files in one request\n");
    size_t at = list.find(kSep, start);
    if (at == std::string::npos) {
      request.names.push_back(list.substr(start));
      break;
    }
    // Keeps ".bz2" and drops the ';': "a;b.bz2;c.bz2" has its separator at 3, giving "a;b.bz2",
    // and the search resumes at 8.
    request.names.push_back(list.substr(start, at + 4 - start));
    start = at + kSep.size();
  }
  return request;
}

}  // namespace UpdateServer

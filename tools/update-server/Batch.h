#pragma once
// The body of a batch request: "files=" and the percent-encoded list of
// names, each ending in ".bz2", joined by ';'.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace UpdateServer {

struct BatchRequest {
  int status = 200;                // 400 malformed, 413 too many files
  std::string message;             // short text for the error answer
  std::vector<std::string> names;  // decoded, in request order
};

// Form decoding: '+' is a space, "%XY" a byte; a '%' without two hex digits
// is malformed. Names are split after each ".bz2;" so a ';' inside a name
// stays in it.
BatchRequest ParseBatchBody(std::string_view body, size_t maxFiles);

bool PercentDecode(std::string_view in, std::string& out);

}  // namespace UpdateServer

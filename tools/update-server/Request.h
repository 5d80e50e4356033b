#pragma once
// The parts of a request line and header that the server reads itself, after
// the HTTP library has taken the message apart.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace UpdateServer {

// The path of a request target, percent-decoded ("%XY" a byte, '+' stays a
// '+'), without its query; nullopt when it does not start with '/' or a '%'
// lacks two hex digits.
std::optional<std::string> DecodeRequestPath(std::string_view target);

// A Range header in the one form the server answers with 206: "bytes=" and a
// single range. Several ranges or a header that is not a byte range give
// `whole` (the full file is answered, as a server may always do).
struct ByteRange {
  enum Kind { kWhole, kPart, kUnsatisfiable } kind = kWhole;
  uint64_t start = 0;  // kPart: first byte
  uint64_t end = 0;    // kPart: last byte, inclusive
};
ByteRange ParseByteRange(std::string_view header, uint64_t size);

// Transfer-Encoding: the only coding a request may carry is exactly "chunked"
// (case aside, spaces around it allowed). Returns 0 when the value is
// acceptable, else the status to answer: 400 for a list that ends in chunked
// or repeats it, 501 for any other coding.
int CheckTransferEncoding(std::string_view value);

}  // namespace UpdateServer

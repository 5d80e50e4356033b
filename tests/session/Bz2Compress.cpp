/*
 * Compresses a string in memory into one bzip2 stream with libbz2, throwing when the library
 * reports an error.
 */
#include <bzlib.h>

#include <stdexcept>
#include <vector>

#include "session/SessionTestSupport.h"

namespace SessionTest {

std::string Bz2(const std::string& data) {
  // libbz2 asks for 1% plus 600 bytes of room; the spare 100 outweighs the rounded-down division.
  std::vector<char> out(data.size() + data.size() / 100 + 700);
  auto length = static_cast<unsigned int>(out.size());
  const int r = BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()),
                                         static_cast<unsigned int>(data.size()), 9, 0, 0);
  if (r != BZ_OK) throw std::runtime_error("bzip2 failed");
  return std::string(out.data(), length);
}

}  // namespace SessionTest

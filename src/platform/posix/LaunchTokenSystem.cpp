// The token's clock and random source on Linux.
#include <openssl/rand.h>

#include <climits>
#include <ctime>

#include "platform/LaunchToken.h"

namespace LaunchToken {

// The clock also counts time spent suspended.
uint32_t TickCount() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  const uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // The cut to 32 bits wraps to 0 after 2^32 ms, about 49.7 days.
  return static_cast<uint32_t>(ms);
}

bool RandomBytes(void* data, size_t size) {
  // RAND_bytes takes an int, so larger sizes are refused before the cast.
  return size <= INT_MAX &&
         RAND_bytes(static_cast<unsigned char*>(data), static_cast<int>(size)) == 1;
}

}  // namespace LaunchToken

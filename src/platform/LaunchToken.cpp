/*
 * Builds launch tokens from the tick count and two random draws, on top of the system's TickCount
 * and RandomBytes.
 */
#include "platform/LaunchToken.h"

#include <cstdio>
#include <stdexcept>

namespace LaunchToken {

uint32_t SecureRandomBelow(uint32_t bound) {
  if (bound == 0) return 0;
  // Rejection sampling keeps the values uniform over [0, bound).
  const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
  while (true) {
    uint32_t v = 0;
    if (!RandomBytes(&v, sizeof v)) {
      throw std::runtime_error("No random numbers available");
    }
    // For kRandomBound the limit is 4294967294, so just the top two values are redrawn and each
    // remainder has exactly two sources.
    if (v < limit) return v % bound;
  }
}

std::string Format(uint32_t tick, uint32_t r1, uint32_t r2) {
  // 24 digits and the terminating NUL.
  char text[25];
  std::snprintf(text, sizeof text, "%08X%08X%08X", r1, r1 ^ tick, r2);
  return std::string(text, 24);
}

std::string Make() {
  const uint32_t t = TickCount();
  const uint32_t r1 = SecureRandomBelow(kRandomBound);
  const uint32_t r2 = SecureRandomBelow(kRandomBound);
  return Format(t, r1, r2);
}

}  // namespace LaunchToken

// The token's clock and random source on Windows.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <climits>

#include "platform/LaunchToken.h"

namespace LaunchToken {

uint32_t TickCount() { return static_cast<uint32_t>(GetTickCount64()); }

bool RandomBytes(void* data, size_t size) {
  if (size > ULONG_MAX) return false;
  return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, static_cast<PUCHAR>(data),
                                        static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace LaunchToken

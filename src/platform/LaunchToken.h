#pragma once
// The token handed to the game: 24 upper-case hexadecimal digits, three 8-digit
// fields r1, r1 XOR t and r2, where t is the millisecond tick count and r1, r2
// are random values from 0 to 2147483646. The game recovers t from the first
// two fields.
#include <cstddef>
#include <cstdint>
#include <string>

namespace LaunchToken {

inline constexpr const char* kVariable = "__mossgate__";
inline constexpr uint32_t kRandomBound = 2147483647u;  // exclusive

// Milliseconds since the system started, 32 bits, wrapping.
uint32_t TickCount();
// Fills data from the system's cryptographic random source; false when it
// has none to give. (TickCount and RandomBytes are the system's side:
// posix/LaunchTokenSystem.cpp, and win/LaunchTokenSystem.cpp on Windows.)
bool RandomBytes(void* data, size_t size);
// A uniform value in [0, bound) from the system's cryptographic source.
uint32_t SecureRandomBelow(uint32_t bound);
std::string Format(uint32_t tick, uint32_t r1, uint32_t r2);
// t is read just before r1 is drawn; r2 is drawn after r1.
std::string Make();

}  // namespace LaunchToken

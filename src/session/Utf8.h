#pragma once
// The session's two text converters. Each writes into one fixed buffer (per
// thread) and returns a view of it that stays valid until the next call of the
// same converter on that thread. A result that does not fit is cut at a
// character boundary and a "Too long" warning box names the text.
#include <string_view>

#include "platform/Text.h"

namespace Utf8 {
inline constexpr size_t kNarrowBuffer = 4096;  // bytes, the terminating zero included
inline constexpr size_t kWideBuffer = 8192;    // UTF-16 units, the terminating zero included
// Longest result that passes without a warning.
inline constexpr size_t kNarrowQuiet = kNarrowBuffer - 2;
inline constexpr size_t kWideQuiet = kWideBuffer - 2;
}  // namespace Utf8

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD. The view is zero-terminated.
std::string_view ToUtf8(std::u16string_view text);
// UTF-8 to UTF-16; ill-formed bytes become U+FFFD. The view is zero-terminated.
std::u16string_view FromUtf8(std::string_view utf8);

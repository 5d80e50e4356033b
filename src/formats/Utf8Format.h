#pragma once
// Reading UTF-8 one character at a time: the one decoder behind every
// validity check and conversion of the program and the tools.
#include <cstddef>
#include <string_view>

namespace Utf8Format {

struct Decoded {
  char32_t cp = 0;
  size_t length = 0;  // 0: ill-formed at this byte
};

// The character that starts at s[i]. Overlong forms, surrogates and values
// past U+10FFFF are ill-formed.
Decoded DecodeAt(std::string_view s, size_t i);

// Well-formed UTF-8 from start to end.
bool IsValid(std::string_view s);

}  // namespace Utf8Format

#pragma once
// The string-table source: one entry per line, `<id> "<text>"`, UTF-8, with
// \" \\ \n \t escapes inside the quotes; blank lines and lines starting with
// '#' are skipped.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Text.h"

namespace packsmith {

using StringTable = std::map<uint32_t, Text>;

inline constexpr uint32_t kMaxStringId = 0xFFFF;

// nullopt and the line that is wrong, on a malformed source.
std::optional<StringTable> ParseStringTable(std::string_view source, std::string* error);

}  // namespace packsmith

#pragma once
// The string-table source: one entry per line, `<id> "<text>"`, UTF-8, with
// \" \\ \n \t escapes inside the quotes; blank lines and lines starting with
// '#' are skipped.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "formats/Result.h"
#include "platform/Text.h"

namespace packsmith {

using StringTable = std::map<uint32_t, Text>;

inline constexpr uint32_t kMaxStringId = 0xFFFF;

// The table, or the line that is wrong ("line 3: ...") on a malformed source.
Result<StringTable> ParseStringTable(std::string_view source);

}  // namespace packsmith

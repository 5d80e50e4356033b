#pragma once
// The servers a launcher may take a release from besides its base address,
// in the operator's order, kept in a resource of their own (the six settings
// fields stay as they are).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "formats/Result.h"
#include "platform/Resources.h"

namespace Mirrors {

// RCDATA "MIRRORS": one address per line, UTF-8, each ending in "/".
ResourceKey Resource();
std::string ListText(const std::vector<std::string>& urls);
// The addresses; an error naming the first line that is no usable address.
Result<std::vector<std::string>> Parse(std::string_view text);
// No server's address is longer: a longer line is damage.
inline constexpr size_t kMaxLength = 2048;
// Why an address cannot be a mirror; empty when it can.
std::string Problem(std::string_view url);
// The running launcher's mirrors (none without the resource, or when any of
// its lines is no usable address: the base address alone then serves).
std::vector<std::string> Own();

}  // namespace Mirrors

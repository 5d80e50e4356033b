#pragma once
// Texts kept one entry a line (the trusted keys, the mirrors): a line ends in
// "\n" or "\r\n", the last one may lack it, and an empty line carries nothing.
#include <string_view>
#include <vector>

namespace TextLines {

// The lines that hold anything, in order, without their line ends.
std::vector<std::string_view> NonEmpty(std::string_view text);

}  // namespace TextLines

#pragma once
// packsmith recognises the launcher's executable by a text that only the
// launcher carries in the clear (main.cpp defines it). Tools rebuild it from
// its reversed form so that their own binaries do not look like a launcher.
#include <string>
#include <string_view>

namespace LauncherMark {
inline constexpr std::string_view kReversed = "1/KRAM-REHCNUAL-LNRQ";
inline std::string Bytes() { return std::string(kReversed.rbegin(), kReversed.rend()); }
}  // namespace LauncherMark

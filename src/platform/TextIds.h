#pragma once
// String-table numbers of the window's texts added after the first ten of
// each language block (11 to 17 and 24 are the session's); the number is relative to the block's
// base (0 or 100). A table that lacks one falls back to the English text given here.
#include <cstdint>

namespace TextIds {

struct Entry {
  uint32_t id;
  const char16_t* fallback;
};

// Accessible names of the two image buttons that carry words in their pictures.
inline constexpr Entry kStartButton{18, u"Start"};
inline constexpr Entry kFullCheckButton{19, u"Full check"};
inline constexpr Entry kCloseButton{21, u"Close"};
inline constexpr Entry kMinimiseButton{22, u"Minimise"};
inline constexpr Entry kWebsiteButton{23, u"Website"};
// A second launcher started in an installation that one already updates.
inline constexpr Entry kAnotherLauncher{20, u"Another launcher is updating this folder"};
// The one-instance lock file cannot be opened or locked; %s says why.
inline constexpr Entry kLockUnusable{
    25,
    u"The launcher cannot use its lock file in this folder (%s); remove that file and start "
    u"again"};

}  // namespace TextIds

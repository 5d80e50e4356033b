#pragma once
// Image ids of the skin pack. The window background and the language-dependent
// Start and Full check pictures are the ids the window asks for by language;
// the pictures of the other controls live in the same pack under ids of 1000
// and above, so a re-skin replaces one file.
#include <cstdint>

namespace SkinImages {

inline constexpr int32_t kBackground = -1;

// A picture drawn at twice the size for screens scaled by 2 or more is stored
// under its image's id plus this (packsmith takes it as "<id>@2x.png"); a pack
// without one has the picture scaled smoothly instead.
inline constexpr int32_t kHiResOffset = 10000;

// Language base: 0 for the first language, 100 for the second.
inline constexpr int32_t FullCheckDisabled(int32_t base) { return base + 50; }
inline constexpr int32_t FullCheckNormal(int32_t base) { return base + 51; }
inline constexpr int32_t FullCheckHover(int32_t base) { return base + 52; }
inline constexpr int32_t StartDisabled(int32_t base) { return base + 53; }
inline constexpr int32_t StartNormal(int32_t base) { return base + 54; }
inline constexpr int32_t StartHover(int32_t base) { return base + 55; }

// Buttons with a normal (also pressed) and a hover picture.
struct ButtonPair {
  int32_t normal;
  int32_t hover;
};
inline constexpr ButtonPair kClose{1000, 1001};
inline constexpr ButtonPair kMinimise{1010, 1011};
inline constexpr ButtonPair kWebsite{1020, 1021};
inline constexpr ButtonPair kFacebook{1030, 1031};
inline constexpr ButtonPair kDiscord{1040, 1041};
inline constexpr ButtonPair kForum{1050, 1051};
inline constexpr ButtonPair kControlPanel{1060, 1061};

// Language buttons: one picture for every state.
inline constexpr int32_t kEnglishFlag = 1070;
inline constexpr int32_t kSecondLanguageFlag = 1080;

// Progress bars: background, bar, peak and decoration (drawn at 0, 0).
struct BarImages {
  int32_t background;
  int32_t bar;
  int32_t peak;
  int32_t decoration;
};
inline constexpr BarImages kFileProgress{1100, 1101, 1102, 1103};
inline constexpr BarImages kTotalProgress{1110, 1111, 1112, 1113};

}  // namespace SkinImages

#pragma once
// The interface texts of one language block of the string table. The table's
// first ten texts are the original set; texts added later have indexes after
// them and a built-in text in both languages, so an operator's own table that
// lacks them still shows something meaningful.
#include <cstdint>
#include <vector>

#include "platform/Text.h"
#include "session/Status.h"

namespace LanguageTexts {

constexpr int kNotSigned = 16;     // "The update list is not signed by this game's publisher"
constexpr int kOlderRelease = 17;  // "This update is older than the installed game"
// 18 to 23 are the window's (platform/TextIds.h).
constexpr int kNoTimestamp = 24;  // "The update list has no valid release timestamp"
// 25 is the window's; 26 is the status line's (StringId::kUsingServer).
// A downloaded launcher failed its trial run; %s says how.
constexpr int kNewLauncherRejected = 27;
static_assert(kNotSigned == StringId::kLast + 1);
constexpr int kLast = kNewLauncherRejected;

// The built-in text of index in the block at base (100: the second language,
// any other: English); empty for the original ten. Texts that have no
// translation built in give the English one.
Text BuiltIn(uint32_t base, int index);

// Texts 0 to kLast of the block at base from the running launcher's string
// table; a later text the table lacks is the built-in one.
std::vector<Text> LoadBlock(uint32_t base);

}  // namespace LanguageTexts

#pragma once
// Names the launcher gives files of its own beside the game's: a download in
// progress and the record of its whole blocks. The publisher's tools and the
// launcher's clean-up know them by these suffixes.
#include <string_view>

namespace ReservedNames {

// NAME.quarnel-part: the file being written, never taken for NAME itself.
inline constexpr std::string_view kPartSuffix = ".quarnel-part";
// NAME.quarnel-resume: what of NAME.quarnel-part is whole, for a later start.
inline constexpr std::string_view kResumeSuffix = ".quarnel-resume";

}  // namespace ReservedNames

#pragma once
// The names the launcher keeps for itself in an installation. publish refuses
// them as game files and the launcher skips manifest entries that take them,
// so a release can never overwrite a part file, a resume record, the lock or
// the raise socket of a running launcher, the launcher kept for a rollback,
// or a delta index.
#include <string_view>

namespace ReservedNames {

// NAME.quarnel-part: the bytes of NAME while it downloads.
inline constexpr std::string_view kPartSuffix = ".quarnel-part";
// NAME.quarnel-resume: what lets a cut download of NAME go on.
inline constexpr std::string_view kResumeSuffix = ".quarnel-resume";
// LAUNCHER.quarnel-previous: the launcher a self-update replaced, kept until
// the new one has completed a session.
inline constexpr std::string_view kPreviousSuffix = ".quarnel-previous";
// NAME.quarnel-index.bz2: the chunk index of NAME's .bz2 in a release folder,
// named by NAME's manifest entry; never a game file of its own.
inline constexpr std::string_view kIndexSuffix = ".quarnel-index.bz2";
// NAME.quarnel-index: the same index, which a release folder holds compressed
// and an old launcher could be asked for by this name.
inline constexpr std::string_view kIndexStem = ".quarnel-index";
// The one-instance lock, in the installation folder.
inline constexpr std::string_view kLockFile = ".quarnel-launcher.lock";
// The socket a running launcher takes requests to raise its window on.
inline constexpr std::string_view kRaiseSocket = ".quarnel-launcher.sock";

// Why a manifest path (folders separated by '\' or '/') takes a reserved
// name, or empty when it does not. Every segment is looked at, ignoring ASCII
// case (a file system that ignores case would take the names as the same).
std::string_view Reason(std::string_view path);

}  // namespace ReservedNames

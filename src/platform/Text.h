#pragma once
// Texts are UTF-16 inside the program (as the window toolkit keeps them); files,
// requests and manifests speak UTF-8.
#include <string>
#include <string_view>

using Text = std::u16string;

namespace TextCodec {
// Lossless conversions for general use; ill-formed input becomes U+FFFD.
// The session's fixed-buffer converters (ToUtf8 / FromUtf8) are separate.
std::string Utf8(std::u16string_view text);
// The same appended to out, whose room is reused (no allocation once it is big enough).
void AppendUtf8(std::u16string_view text, std::string& out);
Text FromUtf8Lossy(std::string_view utf8);
// Well-formed UTF-8: no overlong form, surrogate or value past U+10FFFF.
bool IsValidUtf8(std::string_view bytes);
// Plain ASCII literal to Text, for fixed program texts.
Text Ascii(std::string_view ascii);
// The text itself when it has at most limit UTF-16 units; otherwise its start
// and its end joined by "…" (limit units in all), never splitting a
// surrogate pair, so a long path still shows its first folders and its name.
Text Shorten(std::u16string_view text, size_t limit);
// Control characters (C0 but line feed, DEL, C1) replaced by U+FFFD, so text
// from outside cannot move the cursor, clear the screen or recolour a
// terminal; a line feed is kept when keepLineFeeds is set.
Text WithoutControls(std::u16string_view text, bool keepLineFeeds);
}  // namespace TextCodec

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
Text FromUtf8Lossy(std::string_view utf8);
// Well-formed UTF-8: no overlong form, surrogate or value past U+10FFFF.
bool IsValidUtf8(std::string_view bytes);
// Plain ASCII literal to Text, for fixed program texts.
Text Ascii(std::string_view ascii);
}  // namespace TextCodec

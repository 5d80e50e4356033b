#include "session/Utf8.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/MessageBox.h"

namespace {

void WarnTooLong(const Text& text) {
  // The quote is cut like every box text, keeping its start, its end and the form.
  const size_t frame = std::char_traits<char16_t>::length(u"Too long: \"\"");
  ShowMessage(u"Too long: \"" + TextCodec::Shorten(text, kMaxBoxText - frame) + u"\"", u"Warning",
              MsgIcon::Warning);
}

// Longest prefix of at most `limit` bytes that ends on a character boundary.
size_t CutUtf8(std::string_view s, size_t limit) {
  if (s.size() <= limit) return s.size();
  size_t n = limit;
  // Step back over continuation bytes: s[n] must start a character.
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

size_t CutUtf16(std::u16string_view s, size_t limit) {
  if (s.size() <= limit) return s.size();
  size_t n = limit;
  // Keep a surrogate pair whole: never end on its high half.
  if (n > 0 && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF) --n;
  return n;
}

}  // namespace

std::string_view ToUtf8(std::u16string_view text) {
  thread_local std::array<char, Utf8::kNarrowBuffer> buffer;
  const std::string all = TextCodec::Utf8(text);
  if (all.size() > Utf8::kNarrowQuiet) WarnTooLong(Text(text));
  const size_t n = CutUtf8(all, Utf8::kNarrowBuffer - 1);
  std::memcpy(buffer.data(), all.data(), n);
  buffer[n] = '\0';
  return {buffer.data(), n};
}

std::u16string_view FromUtf8(std::string_view utf8) {
  thread_local std::array<char16_t, Utf8::kWideBuffer> buffer;
  const Text all = TextCodec::FromUtf8Lossy(utf8);
  if (all.size() > Utf8::kWideQuiet) WarnTooLong(all);
  const size_t n = CutUtf16(all, Utf8::kWideBuffer - 1);
  std::copy_n(all.begin(), n, buffer.begin());
  buffer[n] = u'\0';
  return {buffer.data(), n};
}

/*
 * Converts between UTF-16 and UTF-8 one code point at a time, and shortens or cleans texts for
 * display. Each direction first decodes a code point and then passes it to an append helper that
 * picks the encoded length. Input that does not decode becomes U+FFFD and the conversion goes on,
 * so it has no failure result.
 */
#include "platform/Text.h"

#include "formats/Utf8Format.h"

namespace TextCodec {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendUtf16(Text& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    // A surrogate pair carries 20 bits: 0x1F600 leaves 0xF600, which gives 0xD83D and 0xDE00.
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

using Utf8Format::DecodeAt;
using Utf8Format::Decoded;
}  // namespace

std::string Utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendUtf8(text, out);
  return out;
}

void AppendUtf8(std::u16string_view text, std::string& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner has no valid UTF-8 form.
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
}

Text FromUtf8Lossy(std::string_view s) {
  Text out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const Decoded d = DecodeAt(s, i);
    if (d.length == 0) {
      AppendUtf16(out, kReplacement);
      // Skipping a single byte lets decoding find a good character that starts right after the bad
      // one.
      ++i;
      continue;
    }
    AppendUtf16(out, d.cp);
    i += d.length;
  }
  return out;
}

bool IsValidUtf8(std::string_view s) { return Utf8Format::IsValid(s); }

Text Ascii(std::string_view ascii) { return Text(ascii.begin(), ascii.end()); }

Text Shorten(std::u16string_view text, size_t limit) {
  if (text.size() <= limit) return Text(text);
  if (limit == 0) return Text();
  auto isHigh = [](char16_t c) { return c >= 0xD800 && c <= 0xDBFF; };
  auto isLow = [](char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
  // One unit goes to the ellipsis: limit 10 gives head 4 and tail 5.
  size_t head = (limit - 1) / 2;
  size_t tail = limit - 1 - head;
  // Half a pair at either cut is dropped, so the result can be up to two units shorter than limit.
  if (head > 0 && isHigh(text[head - 1])) --head;
  size_t tailStart = text.size() - tail;
  // With limit 1 the tail is empty and tailStart equals text.size(), which must not be read.
  if (tail > 0 && isLow(text[tailStart])) ++tailStart;
  Text out(text.substr(0, head));
  out += u'\u2026';
  out += text.substr(tailStart);
  return out;
}

Text WithoutControls(std::u16string_view text, bool keepLineFeeds) {
  Text out(text);
  for (char16_t& c : out) {
    if (c == u'\n' && keepLineFeeds) continue;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = 0xFFFD;
  }
  return out;
}

}  // namespace TextCodec

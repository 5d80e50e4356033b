/*
 * Turns a Win32 error code into UTF-8 text through FormatMessageW, falling back to the bare number
 * where a message must not be empty.
 */
#include "platform/win/SystemError.h"

#include "platform/Text.h"

namespace SystemError {

std::string Words(DWORD code, HMODULE module) {
  // No insert arguments are passed below, so placeholders such as %1 must stay unexpanded.
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                      FORMAT_MESSAGE_IGNORE_INSERTS |
                      (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : 0);
  wchar_t* text = nullptr;
  const DWORD n =
      FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string words;
  if (n > 0 && text != nullptr) words.assign(text, text + n);
  // FormatMessageW allocated this buffer; after a failure the pointer is still null, which
  // LocalFree accepts.
  LocalFree(text);
  while (!words.empty() &&
         (words.back() == u'\n' || words.back() == u'\r' || words.back() == u' ')) {
    words.pop_back();
  }
  return TextCodec::Utf8(words);
}

std::string Message(DWORD code) {
  const std::string words = Words(code);
  return words.empty() ? "error " + std::to_string(code) : words;
}

}  // namespace SystemError

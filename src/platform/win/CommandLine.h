#pragma once
// Building a process's command line for CreateProcessW from UTF-8 pieces.
#include <string>
#include <vector>

#include "platform/Text.h"

namespace WinCommandLine {

inline std::wstring Wide(const std::string& utf8) {
  const Text text = TextCodec::FromUtf8Lossy(utf8);
  return std::wstring(text.begin(), text.end());
}

// One argument as the C runtime's parser reads it back: in quotes, a quote
// escaped with a backslash, and backslashes doubled where they come before a
// quote (also the closing one).
inline std::wstring Quoted(const std::wstring& argument) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

// The program and its arguments, each quoted.
inline std::wstring Of(const std::wstring& program, const std::vector<std::string>& arguments) {
  std::wstring line = Quoted(program);
  for (const std::string& argument : arguments) line += L" " + Quoted(Wide(argument));
  return line;
}

}  // namespace WinCommandLine

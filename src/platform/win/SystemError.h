#pragma once
// The system's words for a Win32 error code, for messages that people read.
#include <windows.h>

#include <string>

namespace SystemError {

// The text Windows has for `code`, in UTF-8, without the trailing line break;
// empty when it has none. With `module`, that module's message table is
// searched first (WinHTTP keeps its texts in winhttp.dll).
std::string Words(DWORD code, HMODULE module = nullptr);

// Words(code), or "error CODE" when Windows has no text for it.
std::string Message(DWORD code);

}  // namespace SystemError

// HTTP transfers through WinHTTP, synchronous, one connection per transfer.
// WinHTTP follows redirects and has no speed cap of its own: the first is
// switched off, the second is kept by pausing between reads.
#include "platform/HttpTransfer.h"

#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "platform/win/SystemError.h"

namespace Http {
namespace {

struct InternetHandle {
  HINTERNET handle = nullptr;
  explicit InternetHandle(HINTERNET h) : handle(h) {}
  ~InternetHandle() {
    if (handle != nullptr) WinHttpCloseHandle(handle);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  explicit operator bool() const { return handle != nullptr; }
};

std::wstring Wide(std::string_view utf8) {
  const Text text = TextCodec::FromUtf8Lossy(utf8);
  return std::wstring(text.begin(), text.end());
}

// The system's words for a WinHTTP error (its texts live in winhttp.dll).
std::string ErrorText(DWORD code) {
  const std::string words = SystemError::Words(code, GetModuleHandleW(L"winhttp.dll"));
  const std::string number = "WinHTTP error " + std::to_string(code);
  return words.empty() ? number : words + " (" + number + ")";
}

int64_t NowMs() { return static_cast<int64_t>(GetTickCount64()); }

// WinHTTP's time-out; wine reports the socket's own (WSAETIMEDOUT) instead.
bool IsTimeout(DWORD error) { return error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT; }

// How a failed call ended, by WinHTTP's error (or, under wine, the socket's).
// A time-out is the connect limit before the request went out, the silence
// limit after.
Outcome OutcomeOf(DWORD error, bool sent) {
  if (IsTimeout(error)) return sent ? Outcome::Silent : Outcome::ConnectTimeout;
  switch (error) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case WSAHOST_NOT_FOUND:
      return Outcome::NoName;
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case WSAECONNREFUSED:
      return Outcome::NoConnection;
    // Not ERROR_WINHTTP_SECURE_CHANNEL_ERROR: wine reports a refused
    // certificate with it, and a certificate stays refused however often asked.
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case WSAECONNRESET:
    case WSAECONNABORTED:
      return Outcome::Dropped;
    default:
      return Outcome::Failed;
  }
}

Result Fail(DWORD code, bool sent, long status = 0) {
  return Result{OutcomeOf(code, sent), status, ErrorText(code)};
}

Result Fail(Outcome outcome, DWORD code) { return Result{outcome, 0, ErrorText(code)}; }

}  // namespace

Result Perform(const Request& request, const Handlers& handlers) {
  const std::wstring url = Wide(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
    return Fail(Outcome::Failed, GetLastError());
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

  InternetHandle session(WinHttpOpen(L"Quarnel launcher", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return Fail(Outcome::Failed, GetLastError());
  // Name look-up and connection share the connect limit; sending and
  // receiving get the silence limit (WinHTTP's time-outs count silence).
  const int connectMs = request.connectMs > 0 ? static_cast<int>(request.connectMs) : 0;
  const int silenceMs = request.silenceMs > 0 ? static_cast<int>(request.silenceMs) : 0;
  WinHttpSetTimeouts(session.handle, connectMs, connectMs, silenceMs, silenceMs);
  InternetHandle connection(WinHttpConnect(session.handle, host.c_str(), parts.nPort, 0));
  if (!connection) return Fail(Outcome::Failed, GetLastError());
  InternetHandle http(WinHttpOpenRequest(
      connection.handle, request.postBody != nullptr ? L"POST" : L"GET", path.c_str(), nullptr,
      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
  if (!http) return Fail(Outcome::Failed, GetLastError());
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(http.handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  DWORD ignore = 0;
  if (!request.verifyPeer) {
    ignore |= SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
              SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
  }
  if (!request.verifyHost) ignore |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
  if (ignore != 0 && secure)
    WinHttpSetOption(http.handle, WINHTTP_OPTION_SECURITY_FLAGS, &ignore, sizeof ignore);

  std::wstring headers;
  if (request.rangeFrom >= 0)
    headers += L"Range: bytes=" + std::to_wstring(request.rangeFrom) + L"-" +
               (request.rangeTo >= 0 ? std::to_wstring(request.rangeTo) : std::wstring()) + L"\r\n";
  if (request.postBody != nullptr)
    headers += L"Content-Type: application/x-www-form-urlencoded\r\n";
  void* body = request.postBody != nullptr ? const_cast<char*>(request.postBody->data())
                                           : WINHTTP_NO_REQUEST_DATA;
  const DWORD bodySize =
      request.postBody != nullptr ? static_cast<DWORD>(request.postBody->size()) : 0;
  if (!WinHttpSendRequest(
          http.handle, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
          headers.empty() ? 0 : static_cast<DWORD>(-1L), body, bodySize, bodySize, 0)) {
    return Fail(GetLastError(), false);
  }
  if (!WinHttpReceiveResponse(http.handle, nullptr)) return Fail(GetLastError(), true);

  Result result;
  DWORD status = 0;
  DWORD size = sizeof status;
  WinHttpQueryHeaders(http.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  result.status = static_cast<long>(status);

  // The raw header block, one line at a time as the caller expects.
  DWORD headerBytes = 0;
  WinHttpQueryHeaders(http.handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      nullptr, &headerBytes, WINHTTP_NO_HEADER_INDEX);
  std::wstring raw(headerBytes / sizeof(wchar_t) + 1, L'\0');
  if (headerBytes > 0 &&
      WinHttpQueryHeaders(http.handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                          raw.data(), &headerBytes, WINHTTP_NO_HEADER_INDEX)) {
    raw.resize(headerBytes / sizeof(wchar_t));
  } else {
    raw.clear();
  }
  int64_t expected = -1;
  for (size_t at = 0; at < raw.size();) {
    size_t end = raw.find(L"\r\n", at);
    if (end == std::wstring::npos) end = raw.size();
    if (end > at) {
      const std::string line =
          TextCodec::Utf8(std::u16string(raw.begin() + static_cast<std::ptrdiff_t>(at),
                                         raw.begin() + static_cast<std::ptrdiff_t>(end))) +
          "\r\n";
      if (handlers.header && !handlers.header(line))
        return Result{Outcome::Stopped, result.status, {}};
    }
    at = end + 2;
  }
  if (handlers.header && !handlers.header("\r\n"))
    return Result{Outcome::Stopped, result.status, {}};
  if (handlers.answer && !handlers.answer(result.status))
    return Result{Outcome::Stopped, result.status, {}};
  DWORD length = 0;
  size = sizeof length;
  if (WinHttpQueryHeaders(http.handle, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &length, &size, WINHTTP_NO_HEADER_INDEX)) {
    expected = length;
  }

  // With a cap, small reads spaced so the bytes never run ahead of the rate.
  std::vector<char> buffer(64 * 1024);
  size_t readSize = buffer.size();
  if (request.maxSpeed > 0)
    readSize = std::clamp<size_t>(static_cast<size_t>(request.maxSpeed / 8), 1024, buffer.size());
  const int64_t start = NowMs();
  int64_t received = 0;
  for (;;) {
    // Asking what has arrived first makes each read return with that much,
    // rather than wait (as wine's does) until the buffer is full.
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(http.handle, &available)) {
      return Fail(GetLastError(), true, result.status);
    }
    if (available == 0) break;
    DWORD got = 0;
    if (!WinHttpReadData(http.handle, buffer.data(),
                         std::min<DWORD>(available, static_cast<DWORD>(readSize)), &got)) {
      return Fail(GetLastError(), true, result.status);
    }
    if (got == 0) break;
    received += got;
    if (handlers.data && !handlers.data(buffer.data(), got))
      return Result{Outcome::Stopped, result.status, {}};
    if (handlers.progress && !handlers.progress(received))
      return Result{Outcome::Stopped, result.status, {}};
    if (request.maxSpeed > 0) {
      const int64_t due = received * 1000 / request.maxSpeed;
      const int64_t spent = NowMs() - start;
      if (due > spent) Sleep(static_cast<DWORD>(due - spent));
    }
  }
  if (expected >= 0 && received < expected) {
    return Result{Outcome::Dropped, result.status,
                  "the answer ended after " + std::to_string(received) + " of " +
                      std::to_string(expected) + " bytes"};
  }
  result.outcome = Outcome::Done;
  return result;
}

}  // namespace Http

// One launcher per installation on Windows: a byte-range lock (LockFileEx)
// on the lock file. Windows drops it when the handle closes or its process
// dies, so a file left behind by a killed launcher is simply taken over. The
// locked byte lies far past the process id the holder writes at the start, so
// a second launcher can still read who holds the folder (Windows locks are
// mandatory: a locked byte cannot be read).
#include "platform/InstanceLock.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <string>

#include "platform/win/InstanceWindow.h"
#include "platform/win/SystemError.h"

namespace {

constexpr DWORD kLockedByteHigh = 0x40000000;  // the byte at 2^62, never part of the text

bool ReadAt0(HANDLE file, char* buffer, DWORD size, DWORD* got) {
  OVERLAPPED at{};
  return ReadFile(file, buffer, size, got, &at) != 0;
}

// The process id written in the lock file: decimal digits and a newline.
pid_t ReadHolder(HANDLE file) {
  char buffer[32] = {};
  DWORD n = 0;
  if (!ReadAt0(file, buffer, sizeof buffer - 1, &n) || n == 0) return 0;
  return InstanceLock::ParseHolder(std::string_view(buffer, n));
}

void WriteHolder(HANDLE file) {
  const std::string text = std::to_string(GetCurrentProcessId()) + "\n";
  // A shorter id than the last holder's must not leave its digits behind.
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(file, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) return;
  DWORD written = 0;
  OVERLAPPED at{};
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, &at);
  // The id only helps to name the holder; the lock is what counts.
}

}  // namespace

InstanceLock InstanceLock::Acquire(const std::filesystem::path& folder) {
  InstanceLock lock;
  const std::filesystem::path file = folder / kFileName;
  // Shared opens, so a second launcher can open the file and learn it is locked.
  const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    lock.error_ = file.string() + ": " + SystemError::Message(GetLastError());
    return lock;
  }
  OVERLAPPED at{};
  at.OffsetHigh = kLockedByteHigh;
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
      lock.state_ = State::Busy;
      lock.holder_ = ReadHolder(handle);
    } else {
      lock.error_ = file.string() + ": " + SystemError::Message(error);
    }
    CloseHandle(handle);
    return lock;
  }
  WriteHolder(handle);
  lock.fd_.Reset(::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR));
  if (!lock.fd_) {
    CloseHandle(handle);
    lock.error_ = file.string() + ": no descriptor left";
    return lock;
  }
  lock.state_ = State::Held;
  lock.holder_ = static_cast<pid_t>(GetCurrentProcessId());
  return lock;
}

// On Windows the running launcher's window is found by its class, made from
// the installation folder (the working folder, as for the lock), and asked
// through a registered message (InstanceWindow); the holder's id is not used.
namespace RaiseRequests {

int Listen(const std::filesystem::path&) { return -1; }
int ReadEnd() { return -1; }
int Drain(int) { return 0; }
bool Send(const std::filesystem::path& folder) { return InstanceWindow::Raise(folder); }

}  // namespace RaiseRequests

// The file handle on Windows: a C runtime descriptor over a Win32 handle, so
// the class keeps one shape on both systems. Wide paths throughout; reads at
// an offset, flushes and renames go to the Win32 handle beneath. Failures set
// errno like the Linux side.
#include "platform/FileHandle.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/FileIo.h"
#include "platform/LaunchToken.h"

namespace {

HANDLE Native(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// errno for the last Win32 error, as the C runtime maps the common ones.
void SetErrnoFromWin32() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      errno = EACCES;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    default:
      errno = EIO;
  }
}

int OpenWide(const std::filesystem::path& path, int flags, int mode = _S_IREAD | _S_IWRITE) {
  return ::_wopen(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, mode);
}

// Deletes a written file that could not take its place; Windows deletes no
// read-only file, and the written one may have been given that mode already.
void RemoveWritten(const std::filesystem::path& written) {
  SetFileAttributesW(written.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(written.c_str());
}

// An existing regular file, opened with `access`, as a C runtime descriptor
// with `flags`. A link (any reparse point) is refused, not followed, like
// O_NOFOLLOW on Linux; so is anything but a regular file.
int OpenExistingRegular(const std::filesystem::path& path, DWORD access, int flags) {
  const HANDLE handle =
      CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    SetErrnoFromWin32();
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  int error = 0;
  if (!GetFileInformationByHandle(handle, &info)) {
    SetErrnoFromWin32();
    error = errno;
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    error = ELOOP;
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
             GetFileType(handle) != FILE_TYPE_DISK) {
    error = EINVAL;
  }
  const int fd = error == 0 ? ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags) : -1;
  if (fd < 0) {
    CloseHandle(handle);
    errno = error != 0 ? error : EMFILE;
  }
  return fd;
}

int PermissionFlags(mode_t mode) { return (mode & 0200) != 0 ? _S_IREAD | _S_IWRITE : _S_IREAD; }

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileHandle FileHandle::OpenRead(const std::filesystem::path& path, bool /*nonBlocking*/) {
  // Windows has no FIFO in a file's place to hold the open.
  return FileHandle(OpenWide(path, _O_RDONLY));
}

FileHandle FileHandle::Create(const std::filesystem::path& path, mode_t mode) {
  return FileHandle(OpenWide(path, _O_WRONLY | _O_CREAT | _O_TRUNC, PermissionFlags(mode)));
}

FileHandle FileHandle::OpenAppend(const std::filesystem::path& path) {
  // Every write goes to the end (the runtime seeks there first).
  return FileHandle(OpenExistingRegular(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, _O_APPEND));
}

FileHandle FileHandle::OpenReadWrite(const std::filesystem::path& path) {
  return FileHandle(OpenExistingRegular(path, GENERIC_READ | GENERIC_WRITE, 0));
}

FileHandle FileHandle::CreateUnique(std::string& pattern) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  if (pattern.size() < 6 || pattern.compare(pattern.size() - 6, 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return FileHandle();
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (!LaunchToken::RandomBytes(random, sizeof random)) {
      errno = EIO;
      return FileHandle();
    }
    for (size_t i = 0; i < 6; ++i) {
      pattern[pattern.size() - 6 + i] = kAlphabet[random[i] % (sizeof kAlphabet - 1)];
    }
    const std::filesystem::path path(std::u8string(pattern.begin(), pattern.end()));
    const int fd = OpenWide(path, _O_RDWR | _O_CREAT | _O_EXCL);
    if (fd >= 0 || errno != EEXIST) return FileHandle(fd);
  }
  return FileHandle();
}

FileHandle FileHandle::CreateBeside(const std::filesystem::path& target,
                                    std::filesystem::path& name) {
  // The pattern travels as UTF-8 (path::string() is UTF-8 on this runtime).
  std::string pattern = target.string() + ".tmp-XXXXXX";
  FileHandle file = CreateUnique(pattern);
  if (file) name = std::filesystem::path(std::u8string(pattern.begin(), pattern.end()));
  return file;
}

ssize_t FileHandle::Read(void* data, size_t size) {
  const unsigned chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
  return ::_read(fd_, data, chunk);
}

bool FileHandle::ReadAt(uint64_t offset, void* data, size_t size) const {
  const HANDLE handle = Native(fd_);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  // ReadFile at an offset moves a synchronous handle's position: put it back.
  LARGE_INTEGER zero{}, position{};
  if (!SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) {
    SetErrnoFromWin32();
    return false;
  }
  char* at = static_cast<char*>(data);
  bool ok = true;
  while (ok && size > 0) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(handle, at, chunk, &got, &where)) {
      if (GetLastError() == ERROR_HANDLE_EOF) {
        errno = 0;  // the file ends first
      } else {
        SetErrnoFromWin32();
      }
      ok = false;
    } else if (got == 0) {
      ok = false;  // the file ends first
    }
    at += got;
    offset += got;
    size -= got;
  }
  SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
  return ok;
}

bool FileHandle::WriteAll(const void* data, size_t size) {
  return FileIo::WriteAll(fd_, data, size);
}

bool FileHandle::SetMode(mode_t mode) {
  // Windows keeps one permission bit of its own: read-only.
  FILE_BASIC_INFO info{};
  const HANDLE handle = Native(fd_);
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info)) {
    SetErrnoFromWin32();
    return false;
  }
  if ((mode & 0200) == 0) {
    info.FileAttributes |= FILE_ATTRIBUTE_READONLY;
  } else {
    info.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  }
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info)) {
    SetErrnoFromWin32();
    return false;
  }
  return true;
}

bool FileHandle::Truncate(uint64_t size) {
  const HANDLE handle = Native(fd_);
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (handle != INVALID_HANDLE_VALUE &&
      SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end)) {
    return true;
  }
  SetErrnoFromWin32();
  return false;
}

std::optional<FileHandle::Info> FileHandle::Describe() const {
  BY_HANDLE_FILE_INFORMATION info{};
  const HANDLE handle = Native(fd_);
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) {
    SetErrnoFromWin32();
    return std::nullopt;
  }
  const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool regular = !folder && GetFileType(handle) == FILE_TYPE_DISK;
  const mode_t mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0644;
  return Info{regular, static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow, mode};
}

bool FileHandle::IsRegular() const {
  const std::optional<Info> info = Describe();
  return info && info->regular;
}

bool FileHandle::Sync() {
  if (FlushFileBuffers(Native(fd_))) return true;
  SetErrnoFromWin32();
  return false;
}

bool FileHandle::Close() {
  if (fd_ < 0) return true;
  return ::_close(std::exchange(fd_, -1)) == 0;
}

bool FileHandle::ReplaceByRename(const std::filesystem::path& written,
                                 const std::filesystem::path& target) {
  if (!Close()) {
    const int error = errno;
    RemoveWritten(written);
    errno = error;
    return false;
  }
  if (MoveFileExW(written.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  SetErrnoFromWin32();
  const int error = errno;
  RemoveWritten(written);
  errno = error;
  return false;
}

// Windows looks every file up by its whole path: the folder only keeps its own.
FileHandle FileHandle::OpenReadIn(const FolderHandle& folder, const char* name, bool nonBlocking) {
  return OpenRead(folder.PathOf(name), nonBlocking);
}

FolderHandle::~FolderHandle() = default;
FolderHandle::FolderHandle(FolderHandle&& other) noexcept : path_(std::move(other.path_)) {}
FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  path_ = std::move(other.path_);
  return *this;
}

FolderHandle FolderHandle::Open(std::filesystem::path path) {
  FolderHandle folder;
  folder.path_ = std::move(path);
  return folder;
}

std::filesystem::path FolderHandle::PathOf(const char* name) const {
  // The name is UTF-8: built from char8_t so it is not read in the ANSI code page.
  const std::string_view bytes(name);
  const std::filesystem::path file(std::u8string(bytes.begin(), bytes.end()));
  return path_.empty() ? file : path_ / file;
}

bool FolderHandle::HoldsRegularFile(const char* name) const {
  std::error_code error;
  return std::filesystem::is_regular_file(PathOf(name), error);
}

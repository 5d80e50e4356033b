// Whole writes and whole-file replacement on Windows: wide paths throughout,
// the new bytes flushed to the disk before MoveFileExW puts them in place.
#include <windows.h>
#include <io.h>

#include "platform/FileIo.h"
// windows.h names its own ReplaceFile (a macro for ReplaceFileW); ours is meant here.
#undef ReplaceFile

#include <climits>
#include <string>

#include "platform/LaunchToken.h"
#include "platform/Text.h"
#include "platform/win/SystemError.h"

namespace FileIo {
namespace {

std::string PathText(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  return TextCodec::Utf8(std::u16string(wide.begin(), wide.end()));
}

Error Failure(const std::filesystem::path& target, DWORD error) {
  return Fail("cannot write " + PathText(target) + ": " + SystemError::Message(error));
}

// A new file beside target under a name of its own (".tmp-" and six characters).
HANDLE CreateBeside(const std::filesystem::path& target, std::wstring& name, DWORD& error) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (!LaunchToken::RandomBytes(random, sizeof random)) {
      error = ERROR_GEN_FAILURE;
      return INVALID_HANDLE_VALUE;
    }
    name = target.native() + L".tmp-";
    for (unsigned char r : random)
      name += static_cast<wchar_t>(kAlphabet[r % (sizeof kAlphabet - 1)]);
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return INVALID_HANDLE_VALUE;
  }
  return INVALID_HANDLE_VALUE;
}

bool WriteWhole(HANDLE file, const char* data, size_t size) {
  while (size > 0) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

}  // namespace

ssize_t WriteSome(int fd, const void* data, size_t size) {
  // The C runtime writes at most INT_MAX bytes a call.
  const unsigned chunk = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
  return ::_write(fd, data, chunk);
}

Result<void> ReplaceFile(const std::filesystem::path& target, std::string_view bytes, mode_t mode,
                         Durability durability) {
  DWORD error = 0;
  std::wstring temp;
  HANDLE file = CreateBeside(target, temp, error);
  if (file == INVALID_HANDLE_VALUE) return Failure(target, error);
  bool ok = WriteWhole(file, bytes.data(), bytes.size()) &&
            (durability == Durability::NoSync || FlushFileBuffers(file));
  if (!ok) error = GetLastError();
  if (!CloseHandle(file) && ok) {
    ok = false;
    error = GetLastError();
  }
  // Windows keeps one permission bit of its own: no write bit for the owner
  // makes the file read-only.
  if (ok && (mode & 0200) == 0 && !SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_READONLY)) {
    ok = false;
    error = GetLastError();
  }
  const DWORD flags =
      MOVEFILE_REPLACE_EXISTING | (durability == Durability::Sync ? MOVEFILE_WRITE_THROUGH : 0);
  if (ok && !MoveFileExW(temp.c_str(), target.c_str(), flags)) {
    ok = false;
    error = GetLastError();
  }
  if (!ok) {
    SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(temp.c_str());
    return Failure(target, error);
  }
  return {};
}

std::optional<uint64_t> FreeSpace(const std::filesystem::path& folder) {
  ULARGE_INTEGER available{};
  const std::wstring where = folder.empty() ? std::wstring(L".") : folder.native();
  if (!GetDiskFreeSpaceExW(where.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return available.QuadPart;
}

}  // namespace FileIo

/*
 * Owns file and folder descriptors and wraps the system calls on them. Both handle types hold -1
 * when nothing is open, and moving hands the descriptor over and leaves -1 behind, so that it is
 * closed once. Failures come back as an empty handle, false or a negative count, with the reason
 * in errno. A whole-file replacement runs through CreateBeside, WriteAll and ReplaceByRename, in
 * that order.
 */
#include "platform/FileHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/FileIo.h"

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Moving a handle onto itself would otherwise close the very descriptor it is meant to keep.
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileHandle FileHandle::OpenRead(const std::filesystem::path& path, bool nonBlocking) {
  return FileHandle(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0)));
}

FileHandle FileHandle::Create(const std::filesystem::path& path, mode_t mode) {
  return FileHandle(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
}

// Opens an existing file only, as there is no O_CREAT. O_NOFOLLOW refuses a link as the last part
// of the path, and O_NONBLOCK keeps a FIFO without a reader from blocking the open.
FileHandle FileHandle::OpenAppend(const std::filesystem::path& path) {
  FileHandle file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (file && !file.IsRegular()) {
    file.Close();
    // Set after Close, which could itself change errno.
    errno = EINVAL;
  }
  return file;
}

FileHandle FileHandle::OpenReadWrite(const std::filesystem::path& path) {
  FileHandle file(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (file && !file.IsRegular()) {
    file.Close();
    errno = EINVAL;
  }
  return file;
}

// The pattern must end in "XXXXXX"; mkostemp overwrites those letters in place, so afterwards the
// string holds the real name.
FileHandle FileHandle::CreateUnique(std::string& pattern) {
  return FileHandle(::mkostemp(pattern.data(), O_CLOEXEC));
}

FileHandle FileHandle::CreateBeside(const std::filesystem::path& target,
                                    std::filesystem::path& name) {
  // The same folder means the same file system, which rename needs. The name is handed out only
  // when the file was created.
  std::string pattern = target.string() + ".tmp-XXXXXX";
  FileHandle file = CreateUnique(pattern);
  if (file) name = pattern;
  return file;
}

// May return fewer bytes than asked for, and 0 at the end of the file; only an interrupted call is
// repeated.
ssize_t FileHandle::Read(void* data, size_t size) {
  while (true) {
    const ssize_t n = ::read(fd_, data, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Leaves the file position alone. It is all or nothing: a file that ends early gives false, though
// part of the buffer may already be filled.
bool FileHandle::ReadAt(uint64_t offset, void* data, size_t size) const {
  char* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::pread(fd_, at, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool FileHandle::WriteAll(const void* data, size_t size) {
  return FileIo::WriteAll(fd_, data, size);
}

bool FileHandle::SetMode(mode_t mode) { return ::fchmod(fd_, mode) == 0; }

bool FileHandle::Truncate(uint64_t size) { return ::ftruncate(fd_, static_cast<off_t>(size)) == 0; }

std::optional<FileHandle::Info> FileHandle::Describe() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::nullopt;
  // The mask keeps the permission, set-id and sticky bits and drops the file type.
  return Info{S_ISREG(st.st_mode), static_cast<uint64_t>(st.st_size), st.st_mode & 07777};
}

bool FileHandle::IsRegular() const {
  const std::optional<Info> info = Describe();
  return info && info->regular;
}

bool FileHandle::Sync() { return ::fsync(fd_) == 0; }

bool FileHandle::Close() {
  if (fd_ < 0) return true;
  // The field is cleared before the result is known, so a failed close is not tried again on a
  // number that may already belong to another file.
  return ::close(std::exchange(fd_, -1)) == 0;
}

bool FileHandle::ReplaceByRename(const std::filesystem::path& written,
                                 const std::filesystem::path& target) {
  // Closing comes first because a delayed write error may show only there, and then the target
  // must stay as it was.
  if (Close() && ::rename(written.c_str(), target.c_str()) == 0) return true;
  const int error = errno;
  ::unlink(written.c_str());
  // unlink may change errno, so the error of the close or rename is put back for the caller.
  errno = error;
  return false;
}

FileHandle FileHandle::OpenReadIn(const FolderHandle& folder, const char* name, bool nonBlocking) {
  // A folder that could not be opened still knows its path, so the file is tried by its whole
  // name.
  if (!folder.IsOpen()) return OpenRead(folder.PathOf(name), nonBlocking);
  return FileHandle(
      ::openat(folder.Native(), name, O_RDONLY | O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0)));
}

FolderHandle::~FolderHandle() {
  if (fd_ >= 0) ::close(fd_);
}

FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderHandle FolderHandle::Open(std::filesystem::path path) {
  FolderHandle folder;
  // O_PATH: a folder that may be searched but not listed still gives its
  // files by name, as a whole path would.
  folder.fd_ = ::open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // The path is kept even when the open failed, for PathOf to use. It is moved only now, since the
  // open above still reads it.
  folder.path_ = std::move(path);
  return folder;
}

std::filesystem::path FolderHandle::PathOf(const char* name) const {
  const std::filesystem::path file(name);
  return path_.empty() ? file : path_ / file;
}

bool FolderHandle::HoldsRegularFile(const char* name) const {
  struct stat st {};
  // Both calls follow links, so a link to a regular file counts as one.
  const int found = fd_ >= 0 ? ::fstatat(fd_, name, &st, 0) : ::stat(PathOf(name).c_str(), &st);
  return found == 0 && S_ISREG(st.st_mode);
}

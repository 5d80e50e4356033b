// Writes and whole-file replacement on Linux.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/FileHandle.h"
#include "platform/FileIo.h"

namespace FileIo {

// Repeats only a call interrupted before it wrote anything; a short count goes back to the caller,
// who must write the rest.
ssize_t WriteSome(int fd, const void* data, size_t size) {
  while (true) {
    const ssize_t n = ::write(fd, data, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Readers of target see either the old content or the new, since the bytes go to a temporary file
// beside it that is renamed over it. With Durability::Sync the content is flushed before the
// rename, so the name does not reach the disk ahead of its data.
Result<void> ReplaceFile(const std::filesystem::path& target, std::string_view bytes, mode_t mode,
                         Durability durability) {
  const bool sync = durability == Durability::Sync;
  std::filesystem::path temp;
  FileHandle file = FileHandle::CreateBeside(target, temp);
  if (!file) return Fail("cannot write " + target.string() + ": " + std::strerror(errno));
  const bool written =
      file.WriteAll(bytes.data(), bytes.size()) && file.SetMode(mode) && (!sync || file.Sync());
  if (!written) {
    // Saved first, because closing and unlinking may overwrite it before the message is built.
    const int error = errno;
    file.Close();
    ::unlink(temp.c_str());
    return Fail("cannot write " + target.string() + ": " + std::strerror(error));
  }
  // ReplaceByRename removes the temporary file itself when it fails.
  if (!file.ReplaceByRename(temp, target)) {
    return Fail("cannot write " + target.string() + ": " + std::strerror(errno));
  }
  if (!sync) return {};
  // The rename itself reaches the disk with the folder's entries.
  const std::filesystem::path folder = target.parent_path();
  FileHandle dir = FileHandle::OpenRead(folder.empty() ? std::filesystem::path(".") : folder);
  // The result is not checked: the new file is already in place by now.
  if (dir) dir.Sync();
  return {};
}

std::optional<uint64_t> FreeSpace(const std::filesystem::path& folder) {
  struct statvfs vfs {};
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &vfs) != 0) return std::nullopt;
  // f_bavail counts the blocks open to ordinary users, without those reserved for root.
  const uint64_t blocks = vfs.f_bavail;
  const uint64_t size = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  // A huge file system must not wrap around to a small figure.
  if (size != 0 && blocks > UINT64_MAX / size) return UINT64_MAX;
  return blocks * size;
}

}  // namespace FileIo

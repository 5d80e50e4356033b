#include "update-server/Confine.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "formats/ManifestPath.h"

namespace UpdateServer {

std::optional<std::string> NormaliseName(std::string_view name) {
  const ManifestPath path = ManifestPath::FromManifest(name);
  if (!path.IsSafe()) return std::nullopt;
  return path.Slashed();
}

RootDir::~RootDir() = default;

bool RootDir::Open(const std::string& path, std::string& error) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  struct stat st {};
  if (ec || ::stat(absolute.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = "release folder " + path + " is not a readable folder";
    return false;
  }
  // Kept as given, not resolved: a release folder replaced on disk, or a link
  // switched to a new release, is followed from the next request on.
  path_ = absolute.string();
  return true;
}

// The slow way, for kernels without openat2 and for links that openat2 will
// not follow (absolute ones): resolve every link, then compare prefixes.
int RootDir::OpenByPath(const std::string& relative) const {
  std::unique_ptr<char, decltype(&std::free)> rootReal(::realpath(path_.c_str(), nullptr),
                                                       &std::free);
  if (!rootReal) return -1;
  std::string root = rootReal.get();
  if (root == "/") root.clear();
  std::string joined = root + "/" + relative;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(joined.c_str(), nullptr), &std::free);
  if (!real) return -1;
  std::string canonical = real.get();
  if (canonical.size() <= root.size() + 1 || canonical.compare(0, root.size(), root) != 0 ||
      canonical[root.size()] != '/')
    return -1;
  return ::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

int RootDir::OpenBelow(const std::string& relative, ServedFile& file) const {
  if (path_.empty()) return -1;
  int dir = ::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  // One call that opens and confines: the kernel refuses any step out of the root.
  open_how how{};
  // Non-blocking, so that opening a FIFO returns at once (and is refused
  // below as not a regular file) instead of waiting for a writer.
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int fd = static_cast<int>(::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how));
  ::close(dir);
  if (fd < 0 && errno != ENOENT && errno != ENOTDIR) fd = OpenByPath(relative);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  file = ServedFile{relative, static_cast<uint64_t>(st.st_size), st.st_dev, st.st_ino};
  return fd;
}

std::optional<ServedFile> RootDir::Resolve(const std::string& relative) const {
  ServedFile file;
  int fd = OpenBelow(relative, file);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  return file;
}

}  // namespace UpdateServer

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

Result<void> RootDir::Open(const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  struct stat st {};
  if (ec || ::stat(absolute.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Fail("release folder " + path + " is not a readable folder");
  // Kept as given, not resolved: a release folder replaced on disk, or a link
  // switched to a new release, is followed from the next request on.
  path_ = absolute.string();
  return {};
}

// The slow way, for kernels without openat2 and for links that openat2 will
// not follow (absolute ones): resolve every link, then compare prefixes.
UniqueFd RootDir::OpenByPath(const std::string& relative) const {
  std::unique_ptr<char, decltype(&std::free)> rootReal(::realpath(path_.c_str(), nullptr),
                                                       &std::free);
  if (!rootReal) return {};
  std::string root = rootReal.get();
  if (root == "/") root.clear();
  std::string joined = root + "/" + relative;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(joined.c_str(), nullptr), &std::free);
  if (!real) return {};
  std::string canonical = real.get();
  if (canonical.size() <= root.size() + 1 || canonical.compare(0, root.size(), root) != 0 ||
      canonical[root.size()] != '/')
    return {};
  return UniqueFd(::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
}

UniqueFd RootDir::OpenBelow(const std::string& relative, ServedFile& file) const {
  if (path_.empty()) return {};
  const UniqueFd dir(::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return {};
  // One call that opens and confines: the kernel refuses any step out of the root.
  open_how how{};
  // Non-blocking, so that opening a FIFO returns at once (and is refused
  // below as not a regular file) instead of waiting for a writer.
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  UniqueFd fd(
      static_cast<int>(::syscall(SYS_openat2, dir.Get(), relative.c_str(), &how, sizeof how)));
  if (!fd && errno != ENOENT && errno != ENOTDIR) fd = OpenByPath(relative);
  if (!fd) return {};
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  file = ServedFile{relative, static_cast<uint64_t>(st.st_size), st.st_dev, st.st_ino};
  return fd;
}

std::optional<ServedFile> RootDir::Resolve(const std::string& relative) const {
  ServedFile file;
  if (!OpenBelow(relative, file)) return std::nullopt;
  return file;
}

}  // namespace UpdateServer

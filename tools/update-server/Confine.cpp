#include "update-server/Confine.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace UpdateServer {

std::optional<std::string> NormaliseName(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '\\') c = '/';
  if (out.empty() || out.front() == '/') return std::nullopt;
  for (unsigned char c : out)
    if (c < 0x20 || c == 0x7F || c == ':') return std::nullopt;
  size_t start = 0;
  while (true) {
    size_t slash = out.find('/', start);
    std::string_view segment = std::string_view(out).substr(start, slash == std::string::npos ? slash : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

std::optional<ServedFile> Resolve(const std::string& root, const std::string& relative) {
  std::string joined = root + "/" + relative;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(joined.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  std::string canonical = real.get();
  if (canonical.size() <= root.size() + 1 || canonical.compare(0, root.size(), root) != 0 ||
      canonical[root.size()] != '/')
    return std::nullopt;
  struct stat st {};
  if (::stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return ServedFile{canonical, static_cast<uint64_t>(st.st_size), st.st_dev, st.st_ino};
}

}  // namespace UpdateServer

// The C++ library of this toolchain makes no links on Windows: the system
// call, and a look whether the link is really there (under wine the call
// succeeds and makes nothing).
#include "support/FileLink.h"

#include <windows.h>

namespace TestFiles {
bool MakeFileLink(const std::filesystem::path& target, const std::filesystem::path& link) {
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    return false;
  }
  const DWORD attributes = GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
}  // namespace TestFiles

/*
 * Makes a symbolic link and reports failure as false instead of throwing.
 */
#include "support/FileLink.h"

#include <system_error>

namespace TestFiles {
bool MakeFileLink(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code error;
  std::filesystem::create_symlink(target, link, error);
  return !error;
}
}  // namespace TestFiles

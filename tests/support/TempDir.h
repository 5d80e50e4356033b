#pragma once
// A fresh folder for a test below the system's temporary folder.
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/TestFiles.h"

namespace TestFiles {

// Removed with all it holds afterwards, made writable first in case the test
// took its rights away.
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "test") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (tag + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot make " + tmpl);
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes the bytes to name below the folder, making its folders; the file's path.
  std::filesystem::path Write(const std::filesystem::path& name, const std::string& bytes) const {
    WriteFile(path_ / name, bytes);
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace TestFiles

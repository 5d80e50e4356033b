#pragma once
// A fresh folder for a test below the system's temporary folder.
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "support/TestFiles.h"

namespace TestFiles {

// Removed with all it holds afterwards, made writable first in case the test
// took its rights away.
class TempDir {
 public:
  // The name ends in six random characters; a folder that exists already is
  // never taken (create_directory says whether it made the folder).
  explicit TempDir(const std::string& tag = "test") {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = tag + "-";
      for (int i = 0; i < 6; ++i) name += kAlphabet[random() % (sizeof kAlphabet - 1)];
      if (std::filesystem::create_directory(base / name)) {
        path_ = base / name;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        return;
      }
    }
    throw std::runtime_error("cannot make a folder below " + base.string());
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

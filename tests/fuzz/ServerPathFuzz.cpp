// The update server's request names over arbitrary bytes. A name it accepts is
// already in normal form, and the file it resolves is one of the release's own:
// links that point out of the release folder (to a file outside and to the
// folder above) are never followed out.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>

#include "FuzzSupport.h"
#include "update-server/Confine.h"

namespace fs = std::filesystem;

namespace {

struct Release {
  fs::path base;
  UpdateServer::RootDir root;
  std::set<std::pair<dev_t, ino_t>> inside;  // every regular file below the root

  Release() {
    base = fs::temp_directory_path() / ("server-path-fuzz-" + std::to_string(::getpid()));
    fs::remove_all(base);
    const fs::path rel = base / "release";
    fs::create_directories(rel / "sub");
    for (const char* name : {"files.xml", "a.bz2", "sub/b.bz2"}) std::ofstream(rel / name) << name;
    std::ofstream(base / "secret.bz2") << "outside";
    fs::create_symlink(base / "secret.bz2", rel / "abs.bz2");
    fs::create_symlink("../secret.bz2", rel / "up.bz2");
    fs::create_symlink("..", rel / "parent");
    fs::create_symlink("sub", rel / "same");
    for (const auto& e : fs::recursive_directory_iterator(rel)) {
      struct stat st {};
      if (!e.is_symlink() && ::stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        inside.emplace(st.st_dev, st.st_ino);
      }
    }
    if (const Result<void> opened = root.Open(rel.string()); !opened) Fuzz::Fail(opened.message());
  }
  ~Release() {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Release release;
  const std::optional<std::string> name = UpdateServer::NormaliseName(Fuzz::AsText(data, size));
  if (!name) return 0;
  Fuzz::Check(!name->empty() && name->front() != '/',
              "accepted name is empty or absolute: " + *name);
  Fuzz::Check(name->find('\\') == std::string::npos && name->find(':') == std::string::npos,
              "accepted name keeps a backslash or ':': " + *name);
  Fuzz::Check(UpdateServer::NormaliseName(*name) == name, "normal form changes again: " + *name);
  if (const std::optional<UpdateServer::ServedFile> file = release.root.Resolve(*name)) {
    Fuzz::Check(release.inside.count({file->dev, file->ino}) == 1,
                "served a file outside the release: " + *name);
  }
  return 0;
}

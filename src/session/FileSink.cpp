#include "session/FileSink.h"

#include <cerrno>
#include <system_error>

#include "formats/ReservedNames.h"

namespace {
// Removes a file the sink made, if it is there; a file that cannot be removed
// is left (the next attempt replaces or truncates it).
void RemoveIfThere(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}
}  // namespace

std::filesystem::path FileSink::TemporaryFor(const std::filesystem::path& target) {
  std::filesystem::path temp = target;
  temp += ReservedNames::kPartSuffix;
  return temp;
}

bool FileSink::Open(const std::filesystem::path& target, bool executable, int64_t limit) {
  Abort();
  limit_ = limit;
  written_ = 0;
  overran_ = false;
  target_ = target;
  temp_ = TemporaryFor(target);
  RemoveIfThere(temp_);  // a stale one from an interrupted run
  file_ = FileHandle::Create(temp_, executable ? 0777 : 0666);
  if (!file_) return false;
  // A replaced file keeps its permissions (an executable stays executable).
  std::error_code error;
  const std::filesystem::file_status st = std::filesystem::status(target, error);
  if (!error && st.type() == std::filesystem::file_type::regular) {
    mode_t mode = static_cast<mode_t>(st.permissions() & std::filesystem::perms::mask);
    if (executable) mode |= (mode & 0444) >> 2;
    file_.SetMode(mode);
  }
  return true;
}

bool FileSink::OpenKept(const std::filesystem::path& target, int64_t limit, uint64_t kept) {
  Abort();
  limit_ = limit;
  written_ = kept;
  overran_ = false;
  target_ = target;
  temp_ = TemporaryFor(target);
  if (limit >= 0 && kept > static_cast<uint64_t>(limit)) {
    errno = EFBIG;
    return false;
  }
  file_ = FileHandle::OpenAppend(temp_);
  return file_.IsOpen();
}

void FileSink::Keep() { file_.Close(); }

bool FileSink::Write(const char* data, size_t size) {
  if (limit_ >= 0 && size > static_cast<uint64_t>(limit_) - written_) {
    overran_ = true;
    errno = EFBIG;
    return false;
  }
  if (!file_.WriteAll(data, size)) return false;
  written_ += size;
  return true;
}

bool FileSink::Commit() {
  if (!file_) return false;
  return file_.ReplaceByRename(temp_, target_);
}

void FileSink::Abort() {
  if (!file_) return;
  file_.Close();
  RemoveIfThere(temp_);
}

#include "update-server/FileStreamer.h"

#include <unistd.h>

#include <algorithm>

namespace UpdateServer {

void FileStreamer::Start(const RootDir& root, std::vector<ServedFile> files, uint64_t start,
                         int first) {
  Close();
  root_ = &root;
  files_ = std::move(files);
  index_ = 0;
  offset_ = start;
  fd_ = first;
  if (fd_ >= 0) openIndex_ = 0;
}

std::optional<FileStreamer::Piece> FileStreamer::Next() {
  // Past files sent to their end (and empty ones).
  while (index_ < files_.size() && offset_ >= files_[index_].size) {
    offset_ -= files_[index_].size;
    ++index_;
  }
  if (index_ >= files_.size() || (openIndex_ != index_ && !Open(index_))) return std::nullopt;
  return Piece{fd_, offset_, files_[index_].size - offset_};
}

bool FileStreamer::Read(std::string& out, size_t most) {
  std::optional<Piece> piece = Next();
  if (!piece) return false;
  size_t want = static_cast<size_t>(std::min<uint64_t>(most, piece->available));
  out.resize(want);
  ssize_t got = ::pread(piece->fd, out.data(), want, static_cast<off_t>(piece->offset));
  if (got <= 0) return false;
  out.resize(static_cast<size_t>(got));
  return true;
}

bool FileStreamer::Open(size_t index) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  openIndex_ = static_cast<size_t>(-1);
  const ServedFile& f = files_[index];
  ServedFile now;
  int fd = root_ ? root_->OpenBelow(f.relative, now) : -1;
  if (fd >= 0 && (now.dev != f.dev || now.ino != f.ino || now.size != f.size)) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) return false;
  fd_ = fd;
  openIndex_ = index;
  return true;
}

void FileStreamer::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  openIndex_ = static_cast<size_t>(-1);
  std::vector<ServedFile>().swap(files_);
  index_ = 0;
  offset_ = 0;
}

}  // namespace UpdateServer

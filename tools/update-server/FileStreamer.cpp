/*
 * Walks a list of files as one run of bytes, holding at most one open. Next finds and opens the
 * file the position lies in; Read copies from there without moving on, so the caller must Advance
 * by what it sent.
 */
#include "update-server/FileStreamer.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace UpdateServer {

void FileStreamer::Start(const RootDir& root, std::vector<ServedFile> files, uint64_t start,
                         UniqueFd first) {
  Close();
  root_ = &root;
  files_ = std::move(files);
  index_ = 0;
  offset_ = start;
  fd_ = std::move(first);
  if (fd_) openIndex_ = 0;
}

std::optional<FileStreamer::Piece> FileStreamer::Next() {
  // Past files sent to their end (and empty ones).
  while (index_ < files_.size() && offset_ >= files_[index_].size) {
    // With sizes 10 and 20 and a start of 15, this leaves offset 5 in the second file.
    offset_ -= files_[index_].size;
    ++index_;
  }
  if (index_ >= files_.size() || (openIndex_ != index_ && !Open(index_))) return std::nullopt;
  return Piece{fd_.Get(), offset_, files_[index_].size - offset_};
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
  fd_.Reset();
  // Cleared before the checks, so after a failed open Next tries again instead of handing out a
  // closed descriptor.
  openIndex_ = static_cast<size_t>(-1);
  const ServedFile& f = files_[index];
  ServedFile now;
  UniqueFd fd = root_ ? root_->OpenBelow(f.relative, now) : UniqueFd();
  if (!fd || now.dev != f.dev || now.ino != f.ino || now.size != f.size) return false;
  fd_ = std::move(fd);
  openIndex_ = index;
  return true;
}

void FileStreamer::Close() {
  fd_.Reset();
  openIndex_ = static_cast<size_t>(-1);
  // The swap also frees the list's storage, which clear would keep.
  std::vector<ServedFile>().swap(files_);
  index_ = 0;
  offset_ = 0;
}

}  // namespace UpdateServer

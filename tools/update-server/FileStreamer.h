#pragma once
// Reads an answer's bytes from files laid end to end, from a start offset in
// their concatenation. Each file is opened when the answer reaches it and
// must still be the file that was checked when the answer was made (same
// device, inode and size): a file replaced or changed meanwhile ends the
// answer rather than send bytes that do not add up to the promised length.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "update-server/Confine.h"

namespace UpdateServer {

class FileStreamer {
 public:
  FileStreamer() = default;
  FileStreamer(const FileStreamer&) = delete;
  FileStreamer& operator=(const FileStreamer&) = delete;
  ~FileStreamer() { Close(); }

  // `first`: a descriptor of files[0] already open, taken over; closed when none.
  void Start(const RootDir& root, std::vector<ServedFile> files, uint64_t start,
             UniqueFd first = {});

  // Where the next bytes lie: a descriptor, the offset in that file and how
  // many bytes the file has from there. nullopt when the files are used up
  // or the next one is not the file that was checked.
  struct Piece {
    int fd = -1;
    uint64_t offset = 0;
    uint64_t available = 0;
  };
  std::optional<Piece> Next();
  // The next `n` bytes were sent.
  void Advance(uint64_t n) { offset_ += n; }
  // Reads at most `most` of the next bytes into `out` (replacing what it
  // held), without advancing; false when they cannot be read.
  bool Read(std::string& out, size_t most);
  // Closes the open file; the streamer is empty again.
  void Close();

 private:
  bool Open(size_t index);
  const RootDir* root_ = nullptr;
  std::vector<ServedFile> files_;
  size_t index_ = 0;     // the file the next byte lies in
  uint64_t offset_ = 0;  // that byte's offset in it
  UniqueFd fd_;
  size_t openIndex_ = static_cast<size_t>(-1);
};

}  // namespace UpdateServer

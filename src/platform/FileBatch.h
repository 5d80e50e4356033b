#pragma once
// Reads many small files whole with few system calls: on Linux one io_uring
// submission looks up, opens, reads and closes a whole run of files. What it
// cannot read whole that way (a missing file, no regular file, one bigger
// than kMaxSize, one that changed while it was read, a system without
// io_uring, Windows) it leaves to the caller's ordinary reads.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include "platform/FileHandle.h"

class FileBatch {
 public:
  static constexpr size_t kMaxFiles = 16;
  static constexpr size_t kMaxSize = 64 * 1024;

  // A file by its name in an open folder (FolderHandle::IsOpen).
  struct Named {
    const FolderHandle* folder;
    const char* name;
  };

  FileBatch();
  ~FileBatch();
  FileBatch(const FileBatch&) = delete;
  FileBatch& operator=(const FileBatch&) = delete;

  // Whether this system reads batches at all; when not, Read finds nothing.
  bool Available() const;
  // Reads up to kMaxFiles files; their folders and names must stay alive
  // until the next Read.
  void Read(std::span<const Named> files);
  // The bytes of the i-th file of the last Read when it was a regular file
  // (links followed) of at most kMaxSize bytes, read whole; valid until the
  // next Read. nullopt: read it the ordinary way.
  std::optional<std::span<const char>> Whole(size_t i) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

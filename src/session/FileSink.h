#pragma once
// The last stage of the stream decoder: writes one file under a temporary name
// in the target's folder (NAME.quarnel-part); Commit renames it over the target,
// Abort (and the destructor) removes it. A file may be bounded: a write that
// would take it past its bound fails and writes nothing, whatever feeds the sink.
#include <cstdint>
#include <filesystem>

#include "platform/FileHandle.h"

class FileSink {
 public:
  FileSink() = default;
  ~FileSink() { Abort(); }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // False with errno set when the temporary file cannot be created.
  // limit: the most bytes the file may hold; -1 for no bound.
  bool Open(const std::filesystem::path& target, bool executable, int64_t limit = -1);
  // Goes on writing the temporary file an earlier attempt left, which holds
  // `kept` bytes already.
  bool OpenKept(const std::filesystem::path& target, int64_t limit, uint64_t kept);
  // False with errno set when the write fails; Overran() tells a write refused
  // by the bound.
  bool Write(const char* data, size_t size);
  bool Overran() const { return overran_; }
  int64_t Limit() const { return limit_; }
  // Installs the file: false with errno set when the rename fails.
  bool Commit();
  void Abort();
  // Closes the temporary file and leaves it for a later attempt to go on with.
  void Keep();
  bool IsOpen() const { return file_.IsOpen(); }
  uint64_t Written() const { return written_; }
  // NAME.quarnel-part beside the target NAME: the one place the name is made.
  static std::filesystem::path TemporaryFor(const std::filesystem::path& target);

 private:
  FileHandle file_;
  int64_t limit_ = -1;
  uint64_t written_ = 0;
  bool overran_ = false;
  std::filesystem::path target_;
  std::filesystem::path temp_;
};

#pragma once
// A file the program opened, closed when the handle goes: move-only, so no
// call site closes by hand. Paths are std::filesystem::path throughout, which
// leaves room for a Windows side behind the same calls. Calls that fail
// return false (or -1) with errno saying why.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

class FolderHandle;

class FileHandle {
 public:
  FileHandle() = default;
  ~FileHandle() { Close(); }
  FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // For reading. `nonBlocking`: a FIFO in the file's place does not hold
  // the caller in the open (reads of a regular file are unaffected).
  static FileHandle OpenRead(const std::filesystem::path& path, bool nonBlocking = false);
  // For writing, created or emptied, with `mode` for a new file.
  static FileHandle Create(const std::filesystem::path& path, mode_t mode);
  // An existing regular file for writing at its end; a link is not followed.
  static FileHandle OpenAppend(const std::filesystem::path& path);
  // An existing regular file for reading and writing; a link is not followed.
  static FileHandle OpenReadWrite(const std::filesystem::path& path);
  // A new file for writing under a name of its own: the last six characters
  // of `pattern`, "XXXXXX", become the name's.
  static FileHandle CreateUnique(std::string& pattern);
  // The same beside `target` (target + ".tmp-" and six characters); `name`
  // receives the name.
  static FileHandle CreateBeside(const std::filesystem::path& target, std::filesystem::path& name);
  // The file `name` of `folder` for reading, as OpenRead opens its path.
  static FileHandle OpenReadIn(const FolderHandle& folder, const char* name,
                               bool nonBlocking = false);

  bool IsOpen() const { return fd_ >= 0; }
  explicit operator bool() const { return IsOpen(); }

  // Up to `size` bytes from the current offset: the count, 0 at the end, -1 on
  // an error. Interrupted reads are retried.
  ssize_t Read(void* data, size_t size);
  // Exactly `size` bytes at `offset`, leaving the current offset alone; false
  // on an error or when the file ends first.
  bool ReadAt(uint64_t offset, void* data, size_t size) const;
  // Every byte, through short writes and signals.
  bool WriteAll(const void* data, size_t size);
  bool SetMode(mode_t mode);
  // Cuts the file to `size` bytes (or lengthens it with zeros).
  bool Truncate(uint64_t size);

  struct Info {
    bool regular = false;  // a regular file (not a folder, FIFO or device)
    uint64_t size = 0;
    mode_t mode = 0;  // permission bits
  };
  // What the open file is; nullopt (errno set) when that cannot be read.
  std::optional<Info> Describe() const;
  bool IsRegular() const;
  bool Sync();
  // Closes now; false when the close reported an error (a write that did not
  // reach the file). Closing a closed handle does nothing and succeeds.
  bool Close();

  // Closes this file, written as `written`, and renames it over `target`, so
  // readers see the old bytes or the new, never a part (Sync first when the
  // bytes must outlive a crash). On an error the written file is removed and
  // target is untouched.
  bool ReplaceByRename(const std::filesystem::path& written, const std::filesystem::path& target);

 private:
  explicit FileHandle(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A folder whose files are opened and looked at by their names (UTF-8, no
// separator) while it stays open: on Linux each name is looked up from the
// open folder, so the folders of a path are walked once for all of their
// files rather than again for each. Windows, and a folder that could not be
// opened, join the folder's path and the name instead; every call behaves as
// its whole-path form would, errors and boxes included.
class FolderHandle {
 public:
  FolderHandle() = default;
  ~FolderHandle();
  FolderHandle(FolderHandle&& other) noexcept;
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  // The folder at path ("": the working directory), links followed.
  static FolderHandle Open(std::filesystem::path path);

  // Whether names are looked up from the open folder (Linux only).
  bool IsOpen() const { return fd_ >= 0; }
  // What the system looks names up from: the open folder's descriptor, -1 when none.
  int Native() const { return fd_; }
  // The file's whole path, as messages name it.
  std::filesystem::path PathOf(const char* name) const;
  // Whether `name` is a regular file (links followed).
  bool HoldsRegularFile(const char* name) const;

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

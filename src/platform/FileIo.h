#pragma once
// Whole writes to files: every byte through short writes and signals, and a
// file replaced so that readers see the old bytes or the new, never a part.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "formats/Result.h"

namespace FileIo {

// False when a write fails (errno says why); bytes before it may be written.
bool WriteAll(int fd, const void* data, size_t size);
// One write of up to `size` bytes, the system's part of WriteAll: the count
// written, or -1 with errno set. An interrupted write is retried; a very
// large size may be written in part.
ssize_t WriteSome(int fd, const void* data, size_t size);

// Whether a replaced file must survive a power loss (Sync), or only ever be
// seen whole (NoSync: a frequently rewritten note that is checked on reading).
enum class Durability { Sync, NoSync };

// Writes the bytes under a temporary name beside target (".tmp-" and six
// characters), gives them mode, syncs (unless NoSync) and renames the file
// into place. The error's message names target; on an error target is
// untouched and the temporary file is gone.
Result<void> ReplaceFile(const std::filesystem::path& target, std::string_view bytes,
                         mode_t mode = 0644, Durability durability = Durability::Sync);

// Bytes an unprivileged user may still write on the file system holding
// folder; nothing when it cannot be asked.
std::optional<uint64_t> FreeSpace(const std::filesystem::path& folder);

}  // namespace FileIo

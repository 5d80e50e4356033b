// Batches of small files through io_uring: per file four linked steps, all
// of a batch in one submission: open the name from its open folder into a
// fixed file slot of the ring (no descriptor in the process), advise it (which a FIFO refuses, so
// nothing is read from one), read it, close the slot. For files in the page
// cache the kernel does all of it inside the one call. There is no statx
// step (io_uring runs statx on a worker thread, a switch per file): a read
// that fails (a folder) or finds nothing (an empty file, a device) leaves the
// file to the ordinary reads, which look at what the open file is. Built
// without liburing, or where the kernel refuses a ring (seccomp,
// io_uring_disabled), every file takes that way.
#include "platform/FileBatch.h"

#if LAUNCHER_HAVE_IO_URING
#include <fcntl.h>
#include <liburing.h>

#include <array>
#include <climits>
#include <vector>

namespace {
enum Step : unsigned { kOpen, kAdvise, kRead, kClose, kSteps };
// A file's buffer holds one byte more than the biggest file taken whole, so
// a read that comes short of it has met the end of the file.
constexpr size_t kStride = FileBatch::kMaxSize + 4096;
}  // namespace

struct FileBatch::State {
  struct Slot {
    int open, read;
  };
  io_uring ring{};
  bool ready = false;
  bool broken = false;  // a submission went wrong: nothing more through the ring
  size_t count = 0;
  std::array<Slot, kMaxFiles> slots{};
  std::vector<char> buffers = std::vector<char>(kMaxFiles * kStride);

  State() {
    io_uring_params params{};
    params.flags = IORING_SETUP_COOP_TASKRUN;
    if (io_uring_queue_init_params(kMaxFiles * kSteps, &ring, &params) < 0) {
      params = {};  // a kernel older than the flag
      if (io_uring_queue_init_params(kMaxFiles * kSteps, &ring, &params) < 0) return;
    }
    if (io_uring_register_files_sparse(&ring, kMaxFiles) < 0) {
      io_uring_queue_exit(&ring);
      return;
    }
    ready = true;
  }
  ~State() {
    if (ready) io_uring_queue_exit(&ring);
  }

  void Read(std::span<const Named> files) {
    count = broken ? 0 : files.size() < kMaxFiles ? files.size() : kMaxFiles;
    for (unsigned i = 0; i < count; ++i) {
      Slot& slot = slots[i];
      slot.open = slot.read = INT_MIN;
      // The name is looked up from its open folder, not walked from the root.
      const int folder = files[i].folder->Native();
      // Non-blocking and no controlling terminal: whatever sits in a file's
      // place is opened without waiting or side effects (only a regular file
      // is used).
      io_uring_sqe* sqe = io_uring_get_sqe(&ring);
      io_uring_prep_openat_direct(sqe, folder, files[i].name, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0,
                                  i);
      sqe->flags |= IOSQE_IO_LINK;
      io_uring_sqe_set_data64(sqe, i * kSteps + kOpen);
      sqe = io_uring_get_sqe(&ring);
      io_uring_prep_fadvise(sqe, static_cast<int>(i), 0, 0, POSIX_FADV_NORMAL);
      sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_LINK;
      io_uring_sqe_set_data64(sqe, i * kSteps + kAdvise);
      // A short read ends a plain link; the close must still run. (After a
      // failed open or advice it does not: a slot still holding a file is
      // replaced by the next open into it.)
      sqe = io_uring_get_sqe(&ring);
      io_uring_prep_read(sqe, static_cast<int>(i), buffers.data() + i * kStride,
                         static_cast<unsigned>(kMaxSize + 1), 0);
      sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
      io_uring_sqe_set_data64(sqe, i * kSteps + kRead);
      sqe = io_uring_get_sqe(&ring);
      io_uring_prep_close_direct(sqe, i);
      io_uring_sqe_set_data64(sqe, i * kSteps + kClose);
    }
    const int submitted = count == 0 ? 0 : io_uring_submit(&ring);
    unsigned seen = 0;
    while (submitted > 0 && seen < static_cast<unsigned>(submitted)) {
      io_uring_cqe* cqe = nullptr;
      if (io_uring_wait_cqe(&ring, &cqe) < 0) break;
      const uint64_t data = io_uring_cqe_get_data64(cqe);
      Slot& slot = slots[data / kSteps];
      if (data % kSteps == kOpen) slot.open = cqe->res;
      if (data % kSteps == kRead) slot.read = cqe->res;
      io_uring_cqe_seen(&ring, cqe);
      ++seen;
    }
    if (submitted != static_cast<int>(count * kSteps) || seen != static_cast<unsigned>(submitted)) {
      // Steps left unsubmitted or unanswered would point at this batch's
      // names later: the ring is not used again.
      broken = true;
      count = 0;
    }
  }

  std::optional<std::span<const char>> Whole(size_t i) const {
    if (i >= count) return std::nullopt;
    const Slot& slot = slots[i];
    // The read asked for one byte more than kMaxSize: fewer is the whole file
    // (the ring finishes a short read of a regular file unless at its end).
    if (slot.open < 0 || slot.read <= 0 || static_cast<size_t>(slot.read) > kMaxSize) {
      return std::nullopt;
    }
    return std::span<const char>(buffers.data() + i * kStride, static_cast<size_t>(slot.read));
  }
};

FileBatch::FileBatch() : state_(std::make_unique<State>()) {
  if (!state_->ready) state_.reset();
}
FileBatch::~FileBatch() = default;
bool FileBatch::Available() const { return state_ != nullptr; }
void FileBatch::Read(std::span<const Named> files) {
  if (state_) state_->Read(files);
}
std::optional<std::span<const char>> FileBatch::Whole(size_t i) const {
  if (!state_) return std::nullopt;
  return state_->Whole(i);
}

#else

struct FileBatch::State {};
FileBatch::FileBatch() = default;
FileBatch::~FileBatch() = default;
bool FileBatch::Available() const { return false; }
void FileBatch::Read(std::span<const Named> /*files*/) {}
std::optional<std::span<const char>> FileBatch::Whole(size_t /*i*/) const { return std::nullopt; }

#endif

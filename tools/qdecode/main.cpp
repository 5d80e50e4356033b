// qdecode: decodes bzip2 streams from standard input to standard output with
// the launcher's block-parallel decoder. For benchmarks and for checking a
// release by hand: qdecode [-n WORKERS] [-o /dev/null] < file.bz2
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bzip/Parallel.h"

namespace {

// Writes decoded bytes to a descriptor that it borrows and does not close.
class FdSink final : public bzip::OutputSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  bool Output(const uint8_t* data, size_t size) override {
    while (size > 0) {
      // write may accept fewer bytes than asked, as pipes often do, so the loop continues from
      // where it stopped. A result of zero counts as failure, since retrying it could spin
      // forever.
      const ssize_t n = ::write(fd_, data, size);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  bool StreamDone() override { return true; }

 private:
  int fd_;
};

}  // namespace

int main(int argc, char** argv) {
  unsigned workers = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc) {
      // Text that is not a number becomes 0, the same value as when -n is absent.
      workers = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr, "usage: qdecode [-n WORKERS] < in.bz2 > out\n");
      return 2;
    }
  }
  bzip::ParallelDecoder decoder(workers);
  FdSink sink(STDOUT_FILENO);
  decoder.Start(&sink, bzip::ParallelDecoder::kAnyStreams);
  std::vector<uint8_t> buffer(1 << 16);
  while (true) {
    const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0) {
      std::perror("qdecode: read");
      return 1;
    }
    if (n == 0) break;
    const auto r = decoder.Feed(buffer.data(), static_cast<size_t>(n));
    if (r.code != 0) {
      std::fprintf(stderr, "qdecode: data error %d\n", r.code);
      return 1;
    }
  }
  // An error can still surface after the last Feed, so this result is checked as well before the
  // end of the input is judged.
  const auto r = decoder.Settle();
  if (r.code != 0) {
    std::fprintf(stderr, "qdecode: data error %d\n", r.code);
    return 1;
  }
  // Truncated input need not produce an error code; a decoder that is not idle is what reveals it.
  if (!decoder.Idle()) {
    std::fprintf(stderr, "qdecode: the input ends inside a stream\n");
    return 1;
  }
  return 0;
}

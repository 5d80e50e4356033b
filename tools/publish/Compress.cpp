#include "publish/Compress.h"

#include <bzlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "formats/Hex.h"
#include "platform/FileIo.h"

namespace Publish {
namespace {

constexpr size_t kChunk = 1 << 20;

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int Release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

ssize_t ReadSome(int fd, char* buf, size_t n) {
  while (true) {
    ssize_t got = ::read(fd, buf, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Keeps the compressor's work arrays (about 7.5 MB at level 9) and the I/O
// buffers of one worker thread from file to file. Freeing them after every
// file made the kernel hand out and zero fresh pages each time, which cost
// more than compressing a small file.
class WorkerMemory {
 public:
  WorkerMemory() : in(kChunk), out(kChunk) {}
  WorkerMemory(const WorkerMemory&) = delete;
  WorkerMemory& operator=(const WorkerMemory&) = delete;
  ~WorkerMemory() {
    for (const Block& b : blocks_) std::free(b.data);
  }

  static void* Alloc(void* opaque, int items, int size) {
    auto* self = static_cast<WorkerMemory*>(opaque);
    if (items < 0 || size < 0) return nullptr;
    size_t bytes = static_cast<size_t>(items) * static_cast<size_t>(size);
    for (Block& b : self->blocks_) {
      if (!b.inUse && b.bytes == bytes) {
        b.inUse = true;
        return b.data;
      }
    }
    void* data = std::malloc(bytes ? bytes : 1);
    if (data) self->blocks_.push_back(Block{data, bytes, true});
    return data;
  }

  static void Free(void* opaque, void* data) {
    auto* self = static_cast<WorkerMemory*>(opaque);
    for (Block& b : self->blocks_) {
      if (b.data == data) {
        b.inUse = false;
        return;
      }
    }
  }

  std::vector<char> in;
  std::vector<char> out;

 private:
  struct Block {
    void* data;
    size_t bytes;
    bool inUse;
  };
  std::vector<Block> blocks_;
};

WorkerMemory& ThisWorkersMemory() {
  thread_local WorkerMemory memory;
  return memory;
}

// Ends the compressor whatever way the function is left.
struct BzCompressor {
  bz_stream strm{};
  bool started = false;
  explicit BzCompressor(WorkerMemory& memory) {
    strm.bzalloc = &WorkerMemory::Alloc;
    strm.bzfree = &WorkerMemory::Free;
    strm.opaque = &memory;
  }
  ~BzCompressor() {
    if (started) BZ2_bzCompressEnd(&strm);
  }
};

}  // namespace

bool CompressBuffer(const uint8_t* data, size_t size, int level, std::vector<uint8_t>& out,
                    std::string& error) {
  WorkerMemory& memory = ThisWorkersMemory();
  BzCompressor bz(memory);
  if (BZ2_bzCompressInit(&bz.strm, level, 0, 0) != BZ_OK) {
    error = "cannot start the bzip2 compressor";
    return false;
  }
  bz.started = true;
  // bzip2 never grows data by more than about 1% plus its headers.
  out.resize(size + size / 50 + 1024);
  bz.strm.next_in = const_cast<char*>(reinterpret_cast<const char*>(data));
  bz.strm.avail_in = static_cast<unsigned>(size);
  size_t used = 0;
  while (true) {
    if (used == out.size()) out.resize(out.size() * 2);
    bz.strm.next_out = reinterpret_cast<char*>(out.data() + used);
    bz.strm.avail_out = static_cast<unsigned>(out.size() - used);
    int rc = BZ2_bzCompress(&bz.strm, BZ_FINISH);
    used = out.size() - bz.strm.avail_out;
    if (rc == BZ_STREAM_END) break;
    if (rc != BZ_FINISH_OK) {
      error = "bzip2 failed (" + std::to_string(rc) + ")";
      return false;
    }
  }
  out.resize(used);
  return true;
}

bool SourceDigests::Start() { return md5_.Init() && sha256_.Init(); }

void SourceDigests::Update(const void* data, size_t size) {
  md5_.Update(data, size);
  sha256_.Update(data, size);
}

bool SourceDigests::Finish(Md5Digest& md5, Sha256Digest& sha256) {
  return md5_.Final(md5.data()) && sha256_.Final(sha256.data());
}

std::string ErrnoText(const std::string& what, const std::filesystem::path& file) {
  return what + " " + file.string() + ": " + std::strerror(errno);
}

std::string Md5Hex(const Md5Digest& digest) { return Hex::Lower(digest); }

FileDigest Md5File(const std::filesystem::path& file, std::atomic<uint64_t>* progress) {
  FileDigest result;
  Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) {
    result.error = ErrnoText("cannot open", file);
    return result;
  }
  SourceDigests digests;
  if (!digests.Start()) {
    result.error = "MD5 or SHA-256 is not available";
    return result;
  }
  std::vector<char>& buf = ThisWorkersMemory().in;
  while (true) {
    ssize_t got = ReadSome(in.fd, buf.data(), buf.size());
    if (got < 0) {
      result.error = ErrnoText("cannot read", file);
      return result;
    }
    if (got == 0) break;
    digests.Update(buf.data(), static_cast<size_t>(got));
    result.size += static_cast<uint64_t>(got);
    if (progress) *progress += static_cast<uint64_t>(got);
  }
  if (!digests.Finish(result.md5, result.sha256)) {
    result.error = "the digests failed for " + file.string();
    return result;
  }
  result.ok = true;
  return result;
}

CompressResult CompressFile(const std::filesystem::path& source,
                            const std::filesystem::path& target, int level,
                            std::atomic<uint64_t>* progress) {
  CompressResult result;
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) {
    result.error = ErrnoText("cannot open", source);
    return result;
  }
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.fd < 0) {
    result.error = ErrnoText("cannot create", target);
    return result;
  }
  auto fail = [&](std::string error) {
    ::close(out.Release());
    std::error_code ignored;
    std::filesystem::remove(target, ignored);
    result.error = std::move(error);
    return result;
  };

  SourceDigests digests;
  if (!digests.Start()) return fail("MD5 or SHA-256 is not available");
  WorkerMemory& memory = ThisWorkersMemory();
  BzCompressor bz(memory);
  if (BZ2_bzCompressInit(&bz.strm, level, 0, 0) != BZ_OK)
    return fail("cannot start the bzip2 compressor");
  bz.started = true;

  std::vector<char>& inBuf = memory.in;
  std::vector<char>& outBuf = memory.out;
  bool eof = false;
  while (true) {
    if (bz.strm.avail_in == 0 && !eof) {
      ssize_t got = ReadSome(in.fd, inBuf.data(), inBuf.size());
      if (got < 0) return fail(ErrnoText("cannot read", source));
      if (got == 0) {
        eof = true;
      } else {
        digests.Update(inBuf.data(), static_cast<size_t>(got));
        result.inBytes += static_cast<uint64_t>(got);
        if (progress) *progress += static_cast<uint64_t>(got);
        bz.strm.next_in = inBuf.data();
        bz.strm.avail_in = static_cast<unsigned>(got);
      }
    }
    bz.strm.next_out = outBuf.data();
    bz.strm.avail_out = static_cast<unsigned>(outBuf.size());
    int rc = BZ2_bzCompress(&bz.strm, eof ? BZ_FINISH : BZ_RUN);
    if (rc != BZ_RUN_OK && rc != BZ_FINISH_OK && rc != BZ_STREAM_END)
      return fail("bzip2 failed (" + std::to_string(rc) + ") on " + source.string());
    size_t produced = outBuf.size() - bz.strm.avail_out;
    if (produced > 0 && !FileIo::WriteAll(out.fd, outBuf.data(), produced))
      return fail(ErrnoText("cannot write", target));
    result.outBytes += produced;
    if (rc == BZ_STREAM_END) break;
  }
  if (!digests.Finish(result.md5, result.sha256))
    return fail("the digests failed for " + source.string());
  if (::close(out.Release()) != 0) return fail(ErrnoText("cannot write", target));
  result.ok = true;
  return result;
}

}  // namespace Publish

/*
 * Turns one file or one buffer into a single bzip2 stream, through either the project's own block
 * encoder or libbz2, and hashes a source file as it is read. Work memory belongs to the thread:
 * the read buffer, libbz2's arrays and the block encoder carry over from one file to the next, so
 * a function must be done with them before the same thread starts another. CompressFile opens both
 * files and starts the digests, then hands over to EncodeFile or runs the libbz2 loop itself. Both
 * ways end by finishing the digests and closing the target, and a failure once the target exists
 * removes it.
 */
#include "publish/Compress.h"

#include <bzlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bzip/Encoder.h"
#include "formats/Hex.h"
#include "platform/FileHandle.h"

namespace Publish {
namespace {

// 1 MiB per buffer, so a full read fits the unsigned counts of bz_stream.
constexpr size_t kChunk = 1 << 20;

// Keeps the compressor's work arrays (about 7.5 MB at level 9) and the I/O
// buffers of one worker thread from file to file. Freeing them after every
// file made the kernel hand out and zero fresh pages each time, which cost
// more than compressing a small file.
class WorkerMemory {
 public:
  WorkerMemory() : in(kChunk), out(kChunk) {}
  // blocks_ owns raw pointers; a copy would free them twice.
  WorkerMemory(const WorkerMemory&) = delete;
  WorkerMemory& operator=(const WorkerMemory&) = delete;
  ~WorkerMemory() {
    for (const Block& b : blocks_) std::free(b.data);
  }

  // libbz2's allocation hook. A free block is reused only when its byte count matches exactly; at
  // one level libbz2 asks for the same sizes for every file, so from the second file on nothing
  // new is allocated. After a change of level, blocks of sizes no longer asked for stay until the
  // thread ends.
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
    // malloc(0) may return null, which libbz2 would take for running out of memory.
    void* data = std::malloc(bytes ? bytes : 1);
    if (data) self->blocks_.push_back(Block{data, bytes, true});
    return data;
  }

  // Only marks the block as free for the next Alloc; the memory itself goes back in the
  // destructor. A pointer that is not in the list, null included, is ignored.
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

constexpr const char* kSortFailed = "the block sort ran out of memory";

// Ends the compressor whatever way the function is left.
struct BzCompressor {
  // Zeroed, so avail_in starts at 0 and the loop in CompressFile begins with a read.
  bz_stream strm{};
  // Set only after BZ2_bzCompressInit succeeded; before that there is no compressor to end.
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

// Our encoder keeps its work arrays too; remade only when the level changes.
bzip::BlockEncoder& ThisWorkersEncoder(int level) {
  // One encoder per thread: a reference from an earlier call dangles once the same thread asks for
  // another level.
  thread_local std::unique_ptr<bzip::BlockEncoder> encoder;
  if (!encoder || encoder->Level() != level) encoder = std::make_unique<bzip::BlockEncoder>(level);
  return *encoder;
}

Result<Engine> EngineFor(const char* setting) {
  if (setting == nullptr || *setting == '\0' || std::strcmp(setting, "ours") == 0)
    return Engine::kOurs;
  if (std::strcmp(setting, "libbz2") == 0) return Engine::kLibbz2;
  return Fail(std::string("QUARNEL_ENCODER must be \"libbz2\" or \"ours\", not \"") + setting +
              "\"");
}

Result<std::vector<uint8_t>> CompressBuffer(const uint8_t* data, size_t size, int level,
                                            Engine engine) {
  if (engine == Engine::kOurs) {
    std::vector<uint8_t> out;
    if (!bzip::EncodeStream(ThisWorkersEncoder(level), data, size, out)) return Fail(kSortFailed);
    return out;
  }
  WorkerMemory& memory = ThisWorkersMemory();
  BzCompressor bz(memory);
  // The two zeros mean no diagnostic output and the library's default work factor.
  if (BZ2_bzCompressInit(&bz.strm, level, 0, 0) != BZ_OK)
    return Fail("cannot start the bzip2 compressor");
  bz.started = true;
  // bzip2 never grows data by more than about 1% plus its headers.
  std::vector<uint8_t> out;
  // For 1,000,000 bytes this reserves 1,000,000 + 20,000 + 1,024 = 1,021,024. Should that still
  // fill up, the loop doubles it.
  out.resize(size + size / 50 + 1024);
  bz.strm.next_in = const_cast<char*>(reinterpret_cast<const char*>(data));
  bz.strm.avail_in = static_cast<unsigned>(size);
  size_t used = 0;
  while (true) {
    if (used == out.size()) out.resize(out.size() * 2);
    // Set again on each pass, because the resize may have moved the buffer.
    bz.strm.next_out = reinterpret_cast<char*>(out.data() + used);
    bz.strm.avail_out = static_cast<unsigned>(out.size() - used);
    int rc = BZ2_bzCompress(&bz.strm, BZ_FINISH);
    used = out.size() - bz.strm.avail_out;
    if (rc == BZ_STREAM_END) break;
    // BZ_FINISH_OK means the output space ran out before the stream ended, so the loop goes on
    // with more; any other code is an error.
    if (rc != BZ_FINISH_OK) return Fail("bzip2 failed (" + std::to_string(rc) + ")");
  }
  out.resize(used);
  return out;
}

bool SourceDigests::Start() { return md5_.Init() && sha256_.Init(); }

void SourceDigests::Update(const void* data, size_t size) {
  md5_.Update(data, size);
  sha256_.Update(data, size);
}

bool SourceDigests::Finish(Md5Digest& md5, Sha256Digest& sha256) {
  return md5_.Final(md5.data()) && sha256_.Final(sha256.data());
}

// Call it straight after the call that failed: another library call in between may overwrite
// errno.
std::string ErrnoText(const std::string& what, const std::filesystem::path& file) {
  return what + " " + file.string() + ": " + std::strerror(errno);
}

std::string Md5Hex(const Md5Digest& digest) { return Hex::Lower(digest); }

Result<FileDigest> Md5File(const std::filesystem::path& file, std::atomic<uint64_t>* progress) {
  FileDigest result;
  FileHandle in = FileHandle::OpenRead(file);
  if (!in) return Fail(ErrnoText("cannot open", file));
  SourceDigests digests;
  if (!digests.Start()) return Fail("MD5 or SHA-256 is not available");
  std::vector<char>& buf = ThisWorkersMemory().in;
  while (true) {
    ssize_t got = in.Read(buf.data(), buf.size());
    if (got < 0) return Fail(ErrnoText("cannot read", file));
    if (got == 0) break;
    digests.Update(buf.data(), static_cast<size_t>(got));
    result.size += static_cast<uint64_t>(got);
    if (progress) *progress += static_cast<uint64_t>(got);
  }
  if (!digests.Finish(result.md5, result.sha256))
    return Fail("the digests failed for " + file.string());
  return result;
}

namespace {

// The file through our encoder: blocks are written out as soon as they are full.
Result<void> EncodeFile(FileHandle& in, FileHandle& out, const std::filesystem::path& source,
                        const std::filesystem::path& target, int level, SourceDigests& digests,
                        Compressed& result, std::atomic<uint64_t>* progress) {
  bzip::BlockEncoder& encoder = ThisWorkersEncoder(level);
  // An earlier file on this thread may have failed halfway and left its bytes in the encoder;
  // without the reset they would start this stream.
  encoder.Reset();
  bzip::BitWriter writer;
  bzip::WriteStreamHeader(writer, level);
  uint32_t combined = 0;
  // Ends one block: its bits go to the writer, its CRC into the stream's, and the bytes to the
  // target. bzip2 blocks do not end on byte borders, so one writer must serve the whole file; a
  // new one per block would break the bit sequence.
  auto encode = [&]() -> Result<void> {
    uint32_t crc = 0;
    // The parentheses make the right side a std::string first; without them two char pointers
    // would be added, which does not compile.
    if (!encoder.Encode(writer, crc)) return Fail(kSortFailed + (" on " + source.string()));
    combined = bzip::CombineCrc(combined, crc);
    const std::vector<uint8_t>& bytes = writer.Bytes();
    if (!out.WriteAll(bytes.data(), bytes.size())) return Fail(ErrnoText("cannot write", target));
    result.outBytes += bytes.size();
    writer.DropBytes();
    return {};
  };
  std::vector<char>& buf = ThisWorkersMemory().in;
  while (true) {
    ssize_t got = in.Read(buf.data(), buf.size());
    if (got < 0) return Fail(ErrnoText("cannot read", source));
    if (got == 0) break;
    const auto* data = reinterpret_cast<const uint8_t*>(buf.data());
    size_t left = static_cast<size_t>(got);
    digests.Update(data, left);
    result.inBytes += left;
    if (progress) *progress += left;
    // One read can span several blocks: at level 1 a block holds about 100,000 bytes, so a full
    // read of varied data fills about ten. What does not complete a block waits in the encoder for
    // the next read.
    while (left > 0) {
      const size_t took = encoder.Fill(data, left);
      data += took;
      left -= took;
      if (encoder.Full())
        if (Result<void> done = encode(); !done) return done;
    }
  }
  // The last, partly filled block. An empty file has none, and its stream is just the header and
  // the end with a combined CRC of 0.
  if (!encoder.Empty())
    if (Result<void> done = encode(); !done) return done;
  bzip::WriteStreamEnd(writer, combined);
  const std::vector<uint8_t>& bytes = writer.Bytes();
  if (!out.WriteAll(bytes.data(), bytes.size())) return Fail(ErrnoText("cannot write", target));
  result.outBytes += bytes.size();
  return {};
}

}  // namespace

Result<Compressed> CompressFile(const std::filesystem::path& source,
                                const std::filesystem::path& target, int level, Engine engine,
                                std::atomic<uint64_t>* progress) {
  Compressed result;
  FileHandle in = FileHandle::OpenRead(source);
  if (!in) return Fail(ErrnoText("cannot open", source));
  FileHandle out = FileHandle::Create(target, 0644);
  if (!out) return Fail(ErrnoText("cannot create", target));
  // Callers build the message before this runs, so neither Close nor remove can change the errno
  // it reports. The target is closed first, then removed.
  auto fail = [&](std::string error) -> Result<Compressed> {
    out.Close();
    std::error_code ignored;
    std::filesystem::remove(target, ignored);
    return Fail(std::move(error));
  };

  SourceDigests digests;
  if (!digests.Start()) return fail("MD5 or SHA-256 is not available");
  if (engine == Engine::kOurs) {
    if (Result<void> done = EncodeFile(in, out, source, target, level, digests, result, progress);
        !done)
      return fail(done.message());
    if (!digests.Finish(result.md5, result.sha256))
      return fail("the digests failed for " + source.string());
    // Close is checked because the system may report a failed write only here.
    if (!out.Close()) return fail(ErrnoText("cannot write", target));
    return result;
  }
  WorkerMemory& memory = ThisWorkersMemory();
  BzCompressor bz(memory);
  if (BZ2_bzCompressInit(&bz.strm, level, 0, 0) != BZ_OK)
    return fail("cannot start the bzip2 compressor");
  bz.started = true;

  std::vector<char>& inBuf = memory.in;
  std::vector<char>& outBuf = memory.out;
  bool eof = false;
  while (true) {
    // next_in points into inBuf, so a new read has to wait until libbz2 has used up the last one;
    // reading earlier would overwrite input not yet compressed.
    if (bz.strm.avail_in == 0 && !eof) {
      ssize_t got = in.Read(inBuf.data(), inBuf.size());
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
    // BZ_RUN is only passed with input at hand, as libbz2 treats a run without progress as an
    // error. After the end of the file each pass asks for BZ_FINISH until BZ_STREAM_END; an empty
    // file starts there directly.
    int rc = BZ2_bzCompress(&bz.strm, eof ? BZ_FINISH : BZ_RUN);
    if (rc != BZ_RUN_OK && rc != BZ_FINISH_OK && rc != BZ_STREAM_END)
      return fail("bzip2 failed (" + std::to_string(rc) + ") on " + source.string());
    // Often 0: libbz2 gathers a whole block before it puts anything out.
    size_t produced = outBuf.size() - bz.strm.avail_out;
    if (produced > 0 && !out.WriteAll(outBuf.data(), produced))
      return fail(ErrnoText("cannot write", target));
    result.outBytes += produced;
    if (rc == BZ_STREAM_END) break;
  }
  if (!digests.Finish(result.md5, result.sha256))
    return fail("the digests failed for " + source.string());
  if (!out.Close()) return fail(ErrnoText("cannot write", target));
  return result;
}

}  // namespace Publish

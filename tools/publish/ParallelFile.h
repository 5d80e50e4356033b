#pragma once
// Compresses one large file with several workers at once and still writes
// exactly one bzip2 stream: the file is cut into pieces that each fill one
// bzip2 block, every piece is compressed on its own, and the blocks are
// joined bit by bit behind one header, ending with one end-of-stream marker
// whose CRC combines theirs. The MD5 of the file is taken on the same read.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bzip/Chunker.h"
#include "bzip/Encoder.h"
#include "platform/FileHandle.h"
#include "publish/ChunkCache.h"
#include "publish/Compress.h"

namespace Publish {

// Compresses `data` into whole blocks at `level`, appended to `pieces`: one
// set of blocks from our encoder (a new block whenever one is full); from
// libbz2 one-block streams, the data halved until each fits one block.
// Fails when the compressor does.
Result<void> CompressToBlocks(const uint8_t* data, size_t size, int level, Engine engine,
                              std::vector<bzip::EncodedBlocks>& pieces);

// Bytes of the first-stage run-length coding bzip2 applies before a block
// is filled; used to cut pieces that fit into one block.
class BlockFill {
 public:
  explicit BlockFill(size_t budget) : budget_(budget) {}
  // How many of `data`'s bytes still fit; the fill takes them in.
  size_t Take(const uint8_t* data, size_t size);
  bool Full() const { return full_; }

 private:
  // A run is coded in pieces of up to 255 bytes; a piece of 4 or more costs 5.
  static size_t RunCost(size_t fullPieces, size_t rest) {
    return fullPieces * 5 + (rest >= 4 ? 5 : rest);
  }
  size_t budget_;
  size_t closed_ = 0;  // bytes of the runs already ended
  int runByte_ = -1;
  size_t runPieces_ = 0;  // the current run: full 255-byte pieces and the rest
  size_t runRest_ = 0;
  bool full_ = false;
};

// A big file cut for delta updates: its blocks end at the chunks' ends, and
// unchanged chunks come from the cache when there is one.
struct Chunking {
  bzip::ChunkParams params;
  const ChunkCache* cache = nullptr;
};

// Several workers compress one file together. Each call to Work reads the
// next piece (under the lock, in file order, hashing it), compresses it
// outside the lock, and writes whatever pieces are ready in order.
class ParallelFile {
 public:
  // With `chunking` each piece is one chunk, and Outcome has its index.
  ParallelFile(std::filesystem::path source, std::filesystem::path target, int level, Engine engine,
               std::atomic<uint64_t>* progress, const Chunking* chunking = nullptr);
  ~ParallelFile();
  ParallelFile(const ParallelFile&) = delete;
  ParallelFile& operator=(const ParallelFile&) = delete;

  enum class Step { NothingLeft, Worked, Finished };
  // Finished is returned exactly once, to the worker that ended the file
  // (done or failed); `Outcome` is then final.
  Step Work();
  Result<Compressed> Outcome() const;

 private:
  struct Piece {
    std::vector<bzip::EncodedBlocks> blocks;
    uint32_t rawLength = 0;  // chunked: the chunk's bytes, checksum and hash
    uint32_t rawCrc = 0;
    DeltaIndex::Hash sha256{};
  };
  bool ReadPiece(std::vector<uint8_t>& piece);  // under mutex_
  bool ReadChunk(std::vector<uint8_t>& piece);  // under mutex_
  // A chunk's blocks, from the cache or compressed now (outside the lock).
  Result<void> CompressChunk(const std::vector<uint8_t>& chunk, Piece& piece) const;
  void WriteReady();             // under mutex_
  bool Flush();                  // under mutex_
  void Fail(std::string error);  // under mutex_
  Step EndIfDone();              // under mutex_

  const std::filesystem::path source_;
  const std::filesystem::path target_;
  const int level_;
  const Engine engine_;
  std::atomic<uint64_t>* progress_;
  const std::optional<Chunking> chunking_;

  std::mutex mutex_;
  FileHandle in_;
  FileHandle out_;
  SourceDigests digests_;
  std::optional<bzip::Chunker> chunker_;
  DigestContext outSha_{DigestKind::Sha256};  // of the .bz2, for the index
  DeltaIndex::Index index_;
  std::vector<uint8_t> carry_;  // read but not yet in a piece
  bool readAll_ = false;
  bool failed_ = false;
  bool finished_ = false;
  uint64_t taken_ = 0;
  uint64_t written_ = 0;
  size_t inFlight_ = 0;
  std::map<uint64_t, Piece> ready_;
  bzip::BitWriter writer_;
  uint32_t crc_ = 0;
  Compressed result_;
  std::string error_;  // why it failed
};

}  // namespace Publish

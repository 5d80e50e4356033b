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
#include <string>
#include <vector>

#include "platform/FileHandle.h"
#include "publish/Compress.h"

namespace Publish {

// Appends bit strings to a byte buffer, most significant bit first, as
// bzip2 streams are laid out.
class BitWriter {
 public:
  void PutBits(uint32_t value, int count);  // count <= 24
  // Appends the bits [startBit, endBit) of `src`.
  void Append(const uint8_t* src, uint64_t startBit, uint64_t endBit);
  // Pads the last byte with zero bits.
  void PadToByte();
  // Moves the whole bytes written so far out; the partial byte stays.
  std::vector<uint8_t> TakeBytes();
  uint64_t BitCount() const { return bits_; }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t partial_ = 0;  // the low `partialBits_` bits are pending
  int partialBits_ = 0;
  uint64_t bits_ = 0;
};

// The blocks of one bzip2 stream made from a piece of data that fit into a
// single block: where the block's bits lie and its CRC.
struct StreamBlock {
  std::vector<uint8_t> stream;  // the whole one-block stream
  uint64_t startBit = 0;        // first bit of the block (after "BZh?")
  uint64_t endBit = 0;          // first bit of the end-of-stream marker
  uint32_t crc = 0;
};

// Compresses `data` into one-block streams at `level`: one, or more when the
// data did not fit into one block after all (it is then halved), appended
// to `blocks`. Fails when the compressor does.
Result<void> CompressToBlocks(const uint8_t* data, size_t size, int level,
                              std::vector<StreamBlock>& blocks);

// The bzip2 stream CRC: each block's CRC folded in, in order.
inline uint32_t CombineStreamCrc(uint32_t combined, uint32_t blockCrc) {
  return ((combined << 1) | (combined >> 31)) ^ blockCrc;
}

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

// Several workers compress one file together. Each call to Work reads the
// next piece (under the lock, in file order, hashing it), compresses it
// outside the lock, and writes whatever pieces are ready in order.
class ParallelFile {
 public:
  ParallelFile(std::filesystem::path source, std::filesystem::path target, int level,
               std::atomic<uint64_t>* progress);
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
    std::vector<StreamBlock> blocks;
  };
  bool ReadPiece(std::vector<uint8_t>& piece);  // under mutex_
  void WriteReady();                            // under mutex_
  bool Flush();                                 // under mutex_
  void Fail(std::string error);                 // under mutex_
  Step EndIfDone();                             // under mutex_

  const std::filesystem::path source_;
  const std::filesystem::path target_;
  const int level_;
  std::atomic<uint64_t>* progress_;

  std::mutex mutex_;
  FileHandle in_;
  FileHandle out_;
  SourceDigests digests_;
  std::vector<uint8_t> carry_;  // read but not yet in a piece
  bool readAll_ = false;
  bool failed_ = false;
  bool finished_ = false;
  uint64_t taken_ = 0;
  uint64_t written_ = 0;
  size_t inFlight_ = 0;
  std::map<uint64_t, Piece> ready_;
  BitWriter writer_;
  uint32_t crc_ = 0;
  Compressed result_;
  std::string error_;  // why it failed
};

}  // namespace Publish

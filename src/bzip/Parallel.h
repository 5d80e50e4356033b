#pragma once
// Decodes bzip2 streams that arrive in chunks, back to back, with a pool of
// workers: the finder (BlockFinder) cuts the arriving bytes at block magics
// (at any bit offset), the workers (WorkerPool) decode whole blocks, and the
// reorderer (Reorderer) hands the decoded bytes to an OutputSink in stream
// order on the caller's thread. A magic that occurs by chance inside a block
// only costs a second decode of the two halves joined; a block counts only
// when it ends exactly where the next magic begins and its CRC matches; a
// stream only when its combined CRC matches.
//
// Verdicts and codes follow libbz2's: -5 when a stream does not begin with
// "BZh1".."BZh9", -4 for damaged data (bad CRC, impossible tables, ...), -2
// for bytes after the last expected stream.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bzip/BlockFinder.h"
#include "bzip/OutputSink.h"
#include "bzip/Reorderer.h"
#include "bzip/WorkerPool.h"

namespace bzip {

class ParallelDecoder {
 public:
  static constexpr uint64_t kAnyStreams = BlockFinder::kAnyStreams;
  static constexpr int kOk = 0;
  static constexpr int kMagicError = kMagicErrorCode;
  static constexpr int kDataError = kDataErrorCode;
  static constexpr int kTrailingError = kTrailingErrorCode;
  // The sink returned false (it reported the reason itself).
  static constexpr int kSinkStopped = 1;

  struct Result {
    int code = kOk;
    size_t used = 0;  // with kMagicError: bytes of the chunk before the bad stream start
  };

  // workers 0: QUARNEL_DECODE_WORKERS, else one per logical processor, at
  // most four (memory: see DefaultWorkers).
  explicit ParallelDecoder(unsigned workers = 0);
  ~ParallelDecoder();
  ParallelDecoder(const ParallelDecoder&) = delete;
  ParallelDecoder& operator=(const ParallelDecoder&) = delete;

  // Expects `streams` streams back to back (each begins with its "BZh" header).
  void Start(OutputSink* sink, uint64_t streams);
  // The next bytes fed continue a stream at a checkpoint: they begin with the
  // byte holding the next block's first bit. Counts as one expected stream.
  void ResumeAt(const Checkpoint& at);

  Result Feed(const uint8_t* data, size_t size);
  // Waits until everything fed so far is decoded and delivered. A stream cut
  // short is not an error here: more bytes may come.
  Result Settle();
  // Drops everything in flight; Start must follow before the next Feed.
  void Abort();

  // Everything fed so far is delivered and ends at a stream boundary.
  bool Idle() const { return order_.Empty() && finder_.AtStreamStart(); }
  // The last failure was a stream libbz2 may accept but this decoder does not
  // (randomised blocks, impossible Huffman tables, blocks over 8 MiB).
  bool RefusedUnsupported() const { return unsupported_; }
  // The bytes near the last failure (for the error box).
  const std::string& FailureBytes() const { return failureBytes_; }
  // Compressed bytes of the stream now being delivered.
  uint64_t StreamBytesIn() const;
  unsigned Workers() const { return pool_.Workers(); }
  // Bytes of decoded output allowed in flight beyond the block being delivered.
  static constexpr size_t kOutputLimit = WorkerPool::kOutputLimit;
  static constexpr size_t kPieceSize = WorkerPool::kPieceSize;

 private:
  // Runs the finder and delivers output until no more progress can be made
  // without more bytes (settle: until everything in flight is delivered).
  Result Pump(bool settle);
  // Tells the finder what delivery found out; a result ends the pump.
  bool Ended(Reorderer::Event event, Result& result);

  // Declared in this order: the reorderer and the finder hand work to the pool.
  WorkerPool pool_;
  Reorderer order_{pool_};
  BlockFinder finder_;
  int failedCode_ = kDataError;
  bool unsupported_ = false;
  std::string failureBytes_;
};

}  // namespace bzip

#pragma once
// Decodes bzip2 streams that arrive in chunks, back to back, with a pool of
// workers: the finder cuts the arriving bytes at block magics (at any bit
// offset), the workers decode whole blocks, and the caller's thread hands the
// decoded bytes to an OutputSink in stream order. A magic that occurs by chance
// inside a block only costs a second decode of the two halves joined; a block
// counts only when it ends exactly where the next magic begins and its CRC
// matches; a stream only when its combined CRC matches.
//
// Verdicts and codes follow libbz2's: -5 when a stream does not begin with
// "BZh1".."BZh9", -4 for damaged data (bad CRC, impossible tables, ...), -2
// for bytes after the last expected stream.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bzip {

// Where a stream can be continued after a complete block.
struct Checkpoint {
  uint64_t bitOffset = 0;    // from the stream's first byte to the next block's first bit
  uint64_t decoded = 0;      // decoded bytes of the stream so far
  uint32_t combinedCrc = 0;  // the stream's running combined CRC
  int level = 9;             // block-size digit of the stream header
  uint64_t ByteOffset() const { return bitOffset / 8; }
  unsigned Bit() const { return static_cast<unsigned>(bitOffset % 8); }
};

// Receives the decoded bytes, always on the thread that calls Feed or Settle.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Decoded bytes of the current stream, in order; false stops decoding.
  virtual bool Output(const uint8_t* data, size_t size) = 0;
  // A block of the current stream is complete (all its bytes went to Output).
  virtual void BlockDone(const Checkpoint& /*next*/) {}
  // The current stream ended and its combined CRC matched; false stops.
  virtual bool StreamDone() = 0;
};

class ParallelDecoder {
 public:
  static constexpr uint64_t kAnyStreams = UINT64_MAX;
  static constexpr int kOk = 0;
  static constexpr int kMagicError = -5;
  static constexpr int kDataError = -4;
  static constexpr int kTrailingError = -2;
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
  bool Idle();
  // The last failure was a stream libbz2 may accept but this decoder does not
  // (randomised blocks, impossible Huffman tables, blocks over 8 MiB).
  bool RefusedUnsupported() const { return unsupported_; }
  // The bytes near the last failure (for the error box).
  const std::string& FailureBytes() const { return failureBytes_; }
  // Compressed bytes of the stream now being delivered.
  uint64_t StreamBytesIn() const;
  unsigned Workers() const { return workerCount_; }
  // Bytes of decoded output allowed in flight beyond the block being delivered.
  static constexpr size_t kOutputLimit = 8u << 20;
  static constexpr size_t kPieceSize = 1u << 20;

 private:
  struct Item;
  enum class Mode { kHeader, kFirstMagic, kBlocks, kEndCrc, kAfterEnd, kFailed };
  enum class Wait { kNone, kOne, kAll };

  void StartWorkers();
  void StopWorkers();
  void WorkerLoop();
  Result RunItem(const std::shared_ptr<Item>& item, bool direct);
  Result Pump(bool settle);

  // Finder: consumes pending_ as far as it can.
  void Find();
  bool FindMagic();
  void CutBlock(uint64_t endBit);
  void QueueError(int code, std::string near, bool unsupported = false);
  void BeginStream(uint64_t headerByte);
  void DropPendingBefore(uint64_t streamByte);
  const uint8_t* PendingAt(uint64_t streamByte) const;
  uint64_t PendingEnd() const { return pendingBase_ + pending_.size(); }

  // Consumer: delivers finished items in order. wait: block until the head
  // item can be delivered (or nothing is in flight).
  Result Deliver(Wait wait);
  Result DeliverBlock(const std::shared_ptr<Item>& head, Wait wait, bool& popped);
  // Takes the delivered head item (an end or an error) off the order.
  void PopHead();
  Result Failure(int code, std::string near);
  std::string ChunkText() const;
  static std::string NearText(const Item& item, uint64_t bit);
  void Uncut(const std::shared_ptr<Item>& head);
  void Cancel(const std::shared_ptr<Item>& item);

  unsigned workerCount_ = 1;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable workCv_;     // workers wait for items and output room
  std::condition_variable deliverCv_;  // the caller waits for output
  bool stopping_ = false;
  std::deque<std::shared_ptr<Item>> work_;   // blocks waiting for a worker
  std::deque<std::shared_ptr<Item>> order_;  // everything in stream order
  size_t busy_ = 0;                          // workers decoding a block
  size_t outputInFlight_ = 0;                // decoded bytes not yet delivered
  size_t compressedInFlight_ = 0;
  std::vector<std::vector<uint8_t>> spare_;  // piece buffers for reuse

  OutputSink* sink_ = nullptr;
  uint64_t streamsLeft_ = 0;  // streams the finder may still begin
  Mode mode_ = Mode::kHeader;
  int level_ = 9;
  std::vector<uint8_t> pending_;  // bytes of the current stream not yet cut
  uint64_t pendingBase_ = 0;      // stream byte offset of pending_[0]
  uint64_t segStart_ = 0;         // stream bit of the open segment's magic
  uint64_t scanByte_ = 0;         // next stream byte to shift into the window
  int scanK_ = -1;                // next shift to test in that byte, -1: byte not loaded
  uint64_t window_ = 0;
  uint64_t endAt_ = 0;                // stream bit of the end marker being read
  uint64_t endByte_ = 0;              // stream byte just past the end marker
  std::shared_ptr<Item> pendingEnd_;  // a tentative end marker awaiting confirmation
  uint64_t finderStream_ = 0;         // streams begun by the finder
  uint64_t fedTotal_ = 0;             // bytes of all chunks fed
  uint64_t chunkStart_ = 0;           // fedTotal_ at the start of the current chunk
  const uint8_t* chunk_ = nullptr;
  size_t chunkSize_ = 0;
  bool errorQueued_ = false;  // an error item waits in order_
  bool needResolve_ = false;  // only delivery can tell whether the end marker was real
  bool endResolved_ = false;  // delivery reached the tentative end marker: it was real
  bool finderWake_ = false;   // delivery changed the finder's state
  int failedCode_ = kDataError;
  bool unsupported_ = false;

  // Delivery state of the stream being delivered.
  uint64_t deliverStream_ = 0;
  uint64_t decoded_ = 0;
  uint32_t combined_ = 0;
  uint64_t deliveredBytes_ = 0;
  int deliverLevel_ = 9;
  std::string failureBytes_;
};

}  // namespace bzip

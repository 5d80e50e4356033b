#pragma once
// What the parallel decoder hands its decoded bytes to, and where a stream can
// be continued after a complete block.
#include <cstddef>
#include <cstdint>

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

}  // namespace bzip

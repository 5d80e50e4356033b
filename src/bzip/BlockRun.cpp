/*
 * Decodes consecutive blocks from bytes held in memory. PaddedBits keeps zero bytes behind the
 * data for the bit reader, DecodeBlockRun decodes a given number of blocks, checks their CRCs and
 * combines them, and DecodeSmallStream adds the header and end marker around it, running one block
 * at a time and starting the next where the last ended.
 */
#include "bzip/BlockRun.h"

#include <memory>

#include "bzip/BitReader.h"
#include "bzip/Crc.h"

namespace bzip {

void PaddedBits::Clear() {
  size_ = 0;
  bytes_.assign(BitReader::kPadding, 0);
}

void PaddedBits::Append(const uint8_t* data, size_t size) {
  // The old padding is cut off first so the new bytes follow the data directly. Growing may move
  // the buffer, so earlier Data() pointers must not be used afterwards.
  bytes_.resize(size_);
  bytes_.insert(bytes_.end(), data, data + size);
  size_ += size;
  bytes_.resize(size_ + BitReader::kPadding, 0);
}

RunResult DecodeBlockRun(const PaddedBits& bits, uint64_t startBit, uint32_t blocks, int level,
                         size_t maxOut, std::string& out) {
  RunResult result;
  const uint64_t endBit = bits.BitCount();
  // The decoder keeps large tables; one per run is cheap next to a block's work.
  auto decoder = std::make_unique<BlockDecoder>();
  uint64_t at = startBit;
  char piece[65536];
  for (uint32_t b = 0; b < blocks; ++b) {
    result.status = decoder->Decode(bits.Data(), at, endBit, level);
    if (result.status != BlockStatus::kOk) return result;
    while (size_t n = decoder->Produce(reinterpret_cast<uint8_t*>(piece), sizeof piece)) {
      if (out.size() + n > maxOut) {
        result.tooLong = true;
        return result;
      }
      out.append(piece, n);
    }
    // The CRC covers what Produce has handed out, so it is complete only now; a bad block's bytes
    // are already in out.
    if (decoder->Crc() != decoder->StoredCrc()) {
      result.crcMismatch = true;
      return result;
    }
    result.combinedCrc = CombineCrc(result.combinedCrc, decoder->StoredCrc());
    at = decoder->EndBit();
  }
  // Reached only when all blocks decoded; after a failure endBit stays 0.
  result.endBit = at;
  return result;
}

namespace {
uint64_t ReadBits(const uint8_t* src, uint64_t bit, int count) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i, ++bit)
    value = (value << 1) | ((src[bit >> 3] >> (7 - (bit & 7))) & 1);
  return value;
}
}  // namespace

bool DecodeSmallStream(const uint8_t* data, size_t size, size_t maxOut, std::string& out) {
  // The shortest stream has 4 header bytes, a 6-byte end magic and a 4-byte CRC.
  if (size < 14 || data[0] != 'B' || data[1] != 'Z' || data[2] != 'h' || data[3] < '1' ||
      data[3] > '9')
    return false;
  const int level = data[3] - '0';
  PaddedBits bits;
  bits.Append(data, size);
  const uint64_t last = static_cast<uint64_t>(size) * 8;
  uint64_t at = 32;
  uint32_t combined = 0;
  while (at + 80 <= last) {
    const uint64_t magic = ReadBits(bits.Data(), at, 48);
    if (magic == kEndMagic) {
      const auto stored = static_cast<uint32_t>(ReadBits(bits.Data(), at + 48, 32));
      // Only the padding to a whole byte may follow.
      return stored == combined && (last - (at + 80)) < 8;
    }
    if (magic != kBlockMagic) return false;
    const RunResult run = DecodeBlockRun(bits, at, 1, level, maxOut - out.size(), out);
    if (!run.ok()) return false;
    combined = CombineCrc(combined, run.combinedCrc);
    at = run.endBit;
  }
  // The bits ran out before an end marker, so the stream is incomplete.
  return false;
}

}  // namespace bzip

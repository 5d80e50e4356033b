/*
 * Cuts raw bytes into chunks, encodes each chunk apart and splices its blocks into one bzip2
 * stream, noting where the chunk lies and what it hashes to. Make does this in a single pass in
 * which the raw offset, the bit writer and the running stream CRC advance together. Once the
 * stream is closed it fills in the size and digest of the whole .bz2, and Pack then compresses the
 * finished index.
 */
#pragma once
// A release file as publish makes it for delta updates, built in memory: one
// bzip2 stream whose blocks end at the chunk ends, and its index.
#include <string>

#include "bzip/Chunker.h"
#include "bzip/Crc32c.h"
#include "bzip/Encoder.h"
#include "formats/DeltaIndex.h"
#include "platform/Digest.h"

namespace DeltaTest {

struct Release {
  std::string bz2;
  DeltaIndex::Index index;
  std::string indexBz2;  // the index, compressed as it is served
};

// An index as it is served: written and bzip2-compressed.
inline std::string Pack(const DeltaIndex::Index& index) {
  bzip::BlockEncoder encoder(1);
  const std::string written = DeltaIndex::Write(index);
  std::vector<uint8_t> stream;
  bzip::EncodeStream(encoder, reinterpret_cast<const uint8_t*>(written.data()), written.size(),
                     stream);
  return std::string(stream.begin(), stream.end());
}

inline Release Make(const std::string& raw, const bzip::ChunkParams& params, int level = 1) {
  Release out;
  bzip::BlockEncoder encoder(level);
  bzip::BitWriter writer;
  bzip::WriteStreamHeader(writer, level);
  uint32_t streamCrc = 0;
  DeltaIndex::Index& index = out.index;
  index.level = static_cast<uint8_t>(level);
  index.average = params.average;
  index.min = params.min;
  index.max = params.max;
  index.rawSize = raw.size();
  size_t at = 0;
  for (uint64_t length :
       bzip::ChunkLengths(params, reinterpret_cast<const uint8_t*>(raw.data()), raw.size())) {
    bzip::EncodedBlocks blocks;
    bzip::EncodeBlocks(encoder, reinterpret_cast<const uint8_t*>(raw.data()) + at, length, blocks);
    DeltaIndex::Chunk c;
    c.rawLength = static_cast<uint32_t>(length);
    // Positions count bits, since blocks need not start on a byte. The 4-byte stream header is
    // already written, so the first chunk starts at bit 32.
    c.startBit = writer.BitCount();
    for (const auto& b : blocks.blocks) {
      writer.Append(blocks.bytes.data(), b.startBit, b.endBit);
      streamCrc = bzip::CombineCrc(streamCrc, b.crc);
      // The chunk's CRC starts from zero for each chunk, while streamCrc runs on over all of them.
      c.crc = bzip::CombineCrc(c.crc, b.crc);
      ++c.blockCount;
    }
    c.bitLength = writer.BitCount() - c.startBit;
    c.rawCrc = bzip::Crc32c(0, reinterpret_cast<const uint8_t*>(raw.data()) + at, length);
    Sha256Digest sha{};
    Digests::Sha256Of(std::string_view(raw).substr(at, length), sha);
    std::copy(sha.begin(), sha.end(), c.sha256.begin());
    index.chunks.push_back(c);
    at += length;
  }
  bzip::WriteStreamEnd(writer, streamCrc);
  const std::vector<uint8_t>& bytes = writer.Bytes();
  out.bz2.assign(bytes.begin(), bytes.end());
  // Known only after the stream end is written, and needed before Pack.
  index.bz2Size = out.bz2.size();
  Sha256Digest sha{};
  Digests::Sha256Of(out.bz2, sha);
  std::copy(sha.begin(), sha.end(), index.bz2Sha256.begin());
  out.indexBz2 = Pack(index);
  return out;
}

}  // namespace DeltaTest

/*
 * Turns an Index into its binary form and back. Write and Read go through the fields in the same
 * order and with the same widths, so a change to one must be made in the other and in the size
 * constants. Write checks nothing; Read refuses input that breaks the layout, walking the chunks
 * with running totals of raw bytes and .bz2 bits so that each chunk must start where the one
 * before ended.
 */
#include "formats/DeltaIndex.h"

#include "formats/ReservedNames.h"

namespace DeltaIndex {

namespace {

constexpr std::string_view kMagic = "QDLX";
constexpr uint8_t kVersion = 2;
constexpr uint8_t kVersionWithoutRawCrc = 1;
// The stream header ("BZh" and the level) is 32 bits; blocks start after it.
constexpr uint64_t kFirstBlockBit = 32;
// The smallest block: magic, CRC, flag, origin pointer and a little more.
constexpr uint64_t kMinBlockBits = 48 + 32 + 1 + 24;

// Low byte first: 0x1234 in 2 bytes becomes 34 12. Higher bytes are dropped silently, so the width
// must hold the value.
void Put(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Neither getter checks for the end of the bytes. Read tests the header size before the first call
// and the exact total before the chunk loop, and a new field must be covered by those tests.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  uint64_t Get(int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
      value |= static_cast<uint64_t>(static_cast<uint8_t>(bytes_[at_ + i])) << (8 * i);
    at_ += static_cast<size_t>(bytes);
    return value;
  }
  void GetHash(Hash& out) {
    for (auto& b : out) b = static_cast<uint8_t>(bytes_[at_++]);
  }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

}  // namespace

// Chunks of 100, 50 and 70 bytes give 0, 100, 150, 220, so chunk i spans offsets i to i + 1, and
// an index without chunks gives a single 0.
std::vector<uint64_t> Index::RawOffsets() const {
  std::vector<uint64_t> offsets;
  offsets.reserve(chunks.size() + 1);
  uint64_t at = 0;
  for (const Chunk& c : chunks) {
    offsets.push_back(at);
    at += c.rawLength;
  }
  offsets.push_back(at);
  return offsets;
}

std::string Write(const Index& index) {
  std::string out;
  out.reserve(kHeaderSize + index.chunks.size() * kChunkSize);
  out.append(kMagic);
  Put(out, index.rawCrcs ? kVersion : kVersionWithoutRawCrc, 1);
  Put(out, index.level, 1);
  Put(out, 0, 2);
  Put(out, index.average, 4);
  Put(out, index.min, 4);
  Put(out, index.max, 4);
  Put(out, index.rawSize, 8);
  Put(out, index.bz2Size, 8);
  out.append(reinterpret_cast<const char*>(index.bz2Sha256.data()), index.bz2Sha256.size());
  Put(out, index.chunks.size(), 4);
  for (const Chunk& c : index.chunks) {
    Put(out, c.rawLength, 4);
    Put(out, c.startBit, 8);
    Put(out, c.bitLength, 8);
    Put(out, c.blockCount, 4);
    Put(out, c.crc, 4);
    if (index.rawCrcs) Put(out, c.rawCrc, 4);
    out.append(reinterpret_cast<const char*>(c.sha256.data()), c.sha256.size());
  }
  return out;
}

Result<Index> Read(std::string_view bytes) {
  if (bytes.size() < kHeaderSize || bytes.substr(0, 4) != kMagic) return Fail("not a delta index");
  Reader in(bytes.substr(4));
  Index index;
  const uint64_t version = in.Get(1);
  if (version != kVersion && version != kVersionWithoutRawCrc)
    return Fail("a delta index of an unknown version");
  index.rawCrcs = version == kVersion;
  const size_t record = index.rawCrcs ? kChunkSize : kChunkSizeV1;
  index.level = static_cast<uint8_t>(in.Get(1));
  if (in.Get(2) != 0) return Fail("a delta index with unknown flags");
  index.average = static_cast<uint32_t>(in.Get(4));
  index.min = static_cast<uint32_t>(in.Get(4));
  index.max = static_cast<uint32_t>(in.Get(4));
  index.rawSize = in.Get(8);
  index.bz2Size = in.Get(8);
  in.GetHash(index.bz2Sha256);
  const uint64_t count = in.Get(4);
  if (index.level < 1 || index.level > 9) return Fail("a delta index with a bad block size");
  if (index.min == 0 || index.min > index.average || index.average > index.max)
    return Fail("a delta index with bad chunk parameters");
  // Must precede the resize, which would otherwise allocate for whatever count the bytes claim.
  // Version 2 records take 64 bytes after a 72-byte header, so 200 bytes hold exactly 2 chunks.
  if ((bytes.size() - kHeaderSize) / record != count || (bytes.size() - kHeaderSize) % record != 0)
    return Fail("a delta index whose length does not match its chunk count");
  // Keeps the conversion to bits below from wrapping.
  if (index.bz2Size > UINT64_MAX / 8) return Fail("a delta index with a bad .bz2 size");

  index.chunks.resize(count);
  uint64_t raw = 0;
  uint64_t bit = kFirstBlockBit;
  const uint64_t lastBit = index.bz2Size * 8;
  for (size_t i = 0; i < count; ++i) {
    Chunk& c = index.chunks[i];
    c.rawLength = static_cast<uint32_t>(in.Get(4));
    c.startBit = in.Get(8);
    c.bitLength = in.Get(8);
    c.blockCount = static_cast<uint32_t>(in.Get(4));
    c.crc = static_cast<uint32_t>(in.Get(4));
    if (index.rawCrcs) c.rawCrc = static_cast<uint32_t>(in.Get(4));
    in.GetHash(c.sha256);
    const std::string which = "chunk " + std::to_string(i + 1) + " of a delta index";
    // Only the last chunk may be shorter than min, as it takes what is left of the file.
    if (c.rawLength == 0 || c.rawLength > index.max || (c.rawLength < index.min && i + 1 != count))
      return Fail(which + " has a bad length");
    if (c.startBit != bit) return Fail(which + " does not follow the one before");
    // A block takes at least 105 bits, so 300 bits hold 2 at most and a count of 3 is refused.
    if (c.blockCount == 0 || c.bitLength / kMinBlockBits < c.blockCount ||
        c.bitLength > lastBit - bit)
      return Fail(which + " lies outside the .bz2");
    raw += c.rawLength;
    bit += c.bitLength;
  }
  if (raw != index.rawSize) return Fail("the chunks of a delta index do not make up the file");
  // The end-of-stream marker and CRC (80 bits) and at most 7 padding bits follow.
  if (lastBit < bit + 80 || lastBit - (bit + 80) >= 8)
    return Fail("the chunks of a delta index do not make up the .bz2");
  return index;
}

// ReservedNames::Reason reports every path built here as reserved.
std::string NameFor(std::string_view entryPath) {
  return std::string(entryPath) + std::string(ReservedNames::kIndexSuffix);
}

}  // namespace DeltaIndex

// Streams whose block data contains a block magic or an end marker by chance.
// No compressor makes these on purpose, so the blocks are written by hand:
// four byte values in use, a Huffman code whose symbols spell out the magic's
// 48 bits, and CRCs taken from what the block decodes to.
#include <gtest/gtest.h>

#include <map>

#include "bzip/BitReader.h"
#include "bzip/Block.h"
#include "bzip/BzipTestSupport.h"
#include "bzip/Crc.h"

namespace {
using namespace BzipTest;

class Bits {
 public:
  void Put(uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<char>(0x80 >> (used_ % 8));
      ++used_;
    }
  }
  void Put(const std::string& bits) {
    for (char c : bits) Put(c == '1' ? 1 : 0, 1);
  }
  const std::string& Bytes() const { return bytes_; }
  uint64_t Size() const { return used_; }

 private:
  std::string bytes_;
  uint64_t used_ = 0;
};

// Code lengths 2,2,2,3,4,4 for RUNA, RUNB, three move-to-front indexes and
// the end of block; canonical codes 00 01 10 110 1110 1111.
const std::vector<std::string> kCodes = {"00", "01", "10", "110", "1110", "1111"};
constexpr int kEob = 5;

// Symbols whose codes spell `value` (48 bits) exactly, none the end of block.
std::vector<int> Spell(uint64_t value) {
  std::string bits;
  for (int i = 47; i >= 0; --i) bits += ((value >> i) & 1) ? '1' : '0';
  std::vector<int> symbols;
  size_t at = 0;
  while (at < bits.size()) {
    int found = -1;
    for (int s = 0; s < 6; ++s) {
      if (bits.compare(at, kCodes[static_cast<size_t>(s)].size(), kCodes[static_cast<size_t>(s)]) ==
          0) {
        found = s;
        break;
      }
    }
    EXPECT_NE(found, -1);
    EXPECT_NE(found, kEob);
    if (found < 0) return symbols;
    symbols.push_back(found);
    at += kCodes[static_cast<size_t>(found)].size();
  }
  EXPECT_EQ(at, bits.size());
  return symbols;
}

// One block (from its magic on) with the given symbols, stored CRC `crc`.
void PutBlock(Bits& out, const std::vector<int>& symbols, uint32_t crc) {
  out.Put(bzip::kBlockMagic, 48);
  out.Put(crc, 32);
  out.Put(0, 1);        // not randomised
  out.Put(0, 24);       // origPtr
  out.Put(0x0200, 16);  // byte values 0x60..0x6F in use: only 'a'..'d'
  out.Put(0x7800, 16);
  out.Put(2, 3);  // two tables
  const size_t all = symbols.size() + 1;
  const size_t selectors = (all + 49) / 50;
  out.Put(selectors, 15);
  for (size_t i = 0; i < selectors; ++i) out.Put(0, 1);
  for (int t = 0; t < 2; ++t) {
    out.Put(2, 5);
    out.Put("000");  // RUNA, RUNB, index 1: length 2
    out.Put("100");  // index 2: 3
    out.Put("100");  // index 3: 4
    out.Put("0");    // end of block: 4
  }
  for (int s : symbols) out.Put(kCodes[static_cast<size_t>(s)]);
  out.Put(kCodes[kEob]);
}

// The CRC of what the symbols decode to.
uint32_t CrcOf(const std::vector<int>& symbols) {
  Bits b;
  PutBlock(b, symbols, 0);
  std::string bytes = b.Bytes();
  bytes.resize(bytes.size() + bzip::BitReader::kPadding + 8, '\0');
  bzip::BlockDecoder dec;
  const auto status = dec.Decode(reinterpret_cast<const uint8_t*>(bytes.data()), 0, b.Size(), 9);
  EXPECT_EQ(status, bzip::BlockStatus::kOk);
  std::vector<uint8_t> out(1 << 16);
  while (dec.Produce(out.data(), out.size()) > 0) {
  }
  return dec.Crc();
}

// A stream of blocks, each holding `filler` symbols, then the spelled magic,
// then more filler.
std::string Stream(const std::vector<uint64_t>& magics) {
  Bits out;
  out.Put(0x425A6839, 32);  // "BZh9"
  uint32_t combined = 0;
  for (uint64_t magic : magics) {
    std::vector<int> symbols = {2, 3, 2, 4, 0, 1, 2};
    for (int s : Spell(magic)) symbols.push_back(s);
    for (int s : {3, 0, 2, 4, 1}) symbols.push_back(s);
    const uint32_t crc = CrcOf(symbols);
    PutBlock(out, symbols, crc);
    combined = bzip::CombineCrc(combined, crc);
  }
  out.Put(bzip::kEndMagic, 48);
  out.Put(combined, 32);
  return out.Bytes();
}

TEST(BzipMagicInData, ChanceMagicsInsideBlocksDecodeLikeLibbz2) {
  const std::map<std::string, std::vector<uint64_t>> cases = {
      {"block magic", {bzip::kBlockMagic}},
      {"end marker", {bzip::kEndMagic}},
      {"both, in two blocks", {bzip::kBlockMagic, bzip::kEndMagic}},
      {"end marker in the last block", {bzip::kBlockMagic, bzip::kBlockMagic, bzip::kEndMagic}},
  };
  bzip::ParallelDecoder dec(2);
  for (const auto& [name, magics] : cases) {
    const std::string stream = Stream(magics);
    const Verdict ref = Reference(stream);
    ASSERT_EQ(ref.kind, Verdict::Kind::kOk) << name << " libbz2 code " << ref.code;
    ASSERT_FALSE(ref.out.empty());
    // Alone, followed by another stream, and cut at every byte.
    for (const std::string& body : {stream, stream + stream}) {
      const Verdict whole = Reference(body);
      for (size_t cut = 0; cut <= body.size(); ++cut) {
        const Verdict ours = Ours(dec, body, {cut});
        ASSERT_EQ(ours.kind, Verdict::Kind::kOk) << name << " cut " << cut << " code " << ours.code;
        ASSERT_EQ(ours.out, whole.out) << name << " cut " << cut;
      }
    }
  }
}

TEST(BzipMagicInData, DamagedChanceMagicBlockIsRefused) {
  std::string stream = Stream({bzip::kEndMagic});
  stream[stream.size() - 3] ^= 0x10;  // the combined CRC
  bzip::ParallelDecoder dec(2);
  EXPECT_EQ(Reference(stream).kind, Verdict::Kind::kRefused);
  EXPECT_EQ(Ours(dec, stream, {}).kind, Verdict::Kind::kRefused);
}

}  // namespace

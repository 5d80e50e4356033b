/*
 * Turns one compressed block back into bytes in two stages. Decode checks the header, reads the
 * symbol map, selectors and code tables, undoes the Huffman and move-to-front coding into tt_,
 * then links the rows of the inverse transform in pairs_. Produce walks those links and expands
 * byte runs into the caller's buffer; it can be called repeatedly because the walk's state lives
 * in members. Decode resets that state, and a failed Decode leaves nothing to produce.
 */
#include "bzip/Block.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "bzip/BitReader.h"
#include "bzip/Huffman.h"

namespace bzip {
namespace {

constexpr int kMaxGroups = 6;
constexpr int kMinGroups = 2;
// Selectors beyond this many are read and ignored (some writers emit more).
constexpr int kMaxSelectors = 18002;
constexpr int kGroupSize = 50;
constexpr int kRunA = 0;
constexpr int kRunB = 1;

}  // namespace

BlockStatus BlockDecoder::Fail(BlockStatus status, uint64_t at) {
  failBit_ = at;
  remaining_ = 0;
  rep_ = 0;
  return status;
}

BlockStatus BlockDecoder::Decode(const uint8_t* data, uint64_t startBit, uint64_t endBit,
                                 int level) {
  BitReader in(data, startBit, endBit);
  remaining_ = 0;
  rep_ = 0;
  crc_ = BlockCrc();
  last_ = -1;
  run_ = 0;
  // Any failure past the given bits may be a block that simply goes on.
  auto fail = [&](BlockStatus why) {
    return Fail(in.Over() ? BlockStatus::kTruncated : why, in.Pos());
  };
  auto corrupt = [&] { return fail(BlockStatus::kCorrupt); };

  const uint64_t magic = (uint64_t{in.Read(24)} << 24) | in.Read(24);
  if (magic != kBlockMagic) return corrupt();
  storedCrc_ = in.Read(32);
  if (in.Bit()) return fail(BlockStatus::kUnsupported);  // randomised (obsolete writers)
  const uint32_t origPtr = in.Read(24);

  // Which byte values occur: 16 groups of 16.
  std::array<uint8_t, 256> seqToByte{};
  int inUse = 0;
  const uint32_t groups = in.Read(16);
  for (int g = 0; g < 16; ++g) {
    if (!(groups & (0x8000u >> g))) continue;
    const uint32_t bits = in.Read(16);
    for (int b = 0; b < 16; ++b) {
      if (bits & (0x8000u >> b)) seqToByte[inUse++] = static_cast<uint8_t>(g * 16 + b);
    }
  }
  if (in.Over()) return fail(BlockStatus::kCorrupt);
  if (inUse == 0) return corrupt();
  // Two run symbols, move-to-front indexes 1 to inUse - 1 and the end symbol; index 0 has no
  // symbol of its own because runs express it.
  const int alphaSize = inUse + 2;

  const int nGroups = static_cast<int>(in.Read(3));
  if (nGroups < kMinGroups || nGroups > kMaxGroups) return corrupt();
  const int nSelectors = static_cast<int>(in.Read(15));
  if (nSelectors < 1) return corrupt();
  std::vector<uint8_t> selectors(static_cast<size_t>(std::min(nSelectors, kMaxSelectors)));
  {
    std::array<uint8_t, kMaxGroups> mtf{0, 1, 2, 3, 4, 5};
    for (int i = 0; i < nSelectors; ++i) {
      int j = 0;
      // A selector is a unary position in a recency list: with the list 0, 1, 2 the bits 110 pick
      // table 2 and leave 2, 0, 1.
      while (in.Bit()) {
        if (++j >= nGroups) return corrupt();
      }
      if (in.Over()) return fail(BlockStatus::kCorrupt);
      const uint8_t g = mtf[static_cast<size_t>(j)];
      for (int k = j; k > 0; --k) mtf[static_cast<size_t>(k)] = mtf[static_cast<size_t>(k - 1)];
      mtf[0] = g;
      if (i < kMaxSelectors) selectors[static_cast<size_t>(i)] = g;
    }
  }

  std::array<HuffmanTable, kMaxGroups> tables;
  std::array<bool, kMaxGroups> tableOk{};
  for (int t = 0; t < nGroups; ++t) {
    std::array<uint8_t, HuffmanTable::kMaxSymbols> lengths{};
    int curr = static_cast<int>(in.Read(5));
    for (int s = 0; s < alphaSize; ++s) {
      while (true) {
        // A length starts from the previous symbol's and changes until a 0 bit: 10 adds one, 11
        // takes one off, so from 5 the bits 10 10 0 give 7. Testing the range before each bit
        // keeps a bad length from being stored.
        if (curr < 1 || curr > HuffmanTable::kMaxLength) return corrupt();
        if (in.Over()) return fail(BlockStatus::kCorrupt);
        if (!in.Bit()) break;
        curr += in.Bit() ? -1 : 1;
      }
      lengths[static_cast<size_t>(s)] = static_cast<uint8_t>(curr);
    }
    // A table that cannot be built is just noted here; it fails the block once a selector picks
    // it.
    tableOk[static_cast<size_t>(t)] =
        tables[static_cast<size_t>(t)].Build(lengths.data(), alphaSize);
  }

  // Symbols: move-to-front indexes with runs of the front byte.
  const uint32_t limit = static_cast<uint32_t>(level) * 100000u;
  if (tt_.size() < limit) tt_.resize(limit);
  uint32_t* const tt = tt_.data();
  std::array<uint32_t, 256> counts{};
  std::array<uint8_t, 256> mtf{};
  for (int i = 0; i < 256; ++i) mtf[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  const int eob = alphaSize - 1;
  uint32_t nblock = 0;
  uint32_t run = 0;
  uint32_t weight = 1;
  size_t groupNo = 0;
  int groupLeft = 0;
  const HuffmanTable* table = nullptr;
  const size_t usable = selectors.size();
  while (true) {
    if (groupLeft == 0) {
      if (in.Over()) return fail(BlockStatus::kCorrupt);
      if (groupNo >= usable) return corrupt();
      const uint8_t sel = selectors[groupNo++];
      if (!tableOk[sel]) return fail(BlockStatus::kUnsupported);
      table = &tables[sel];
      groupLeft = kGroupSize;
    }
    --groupLeft;
    const int sym = table->Decode(in);
    if (sym < 0) return corrupt();
    if (sym <= kRunB) {
      // Run lengths use the digits 1 and 2, lowest first: kRunA then kRunB gives 1 * 1 + 2 * 2 =
      // 5. A digit adds at least its weight, so the limit test ends the loop long before weight
      // can overflow.
      run += (sym == kRunA ? 1u : 2u) * weight;
      weight <<= 1;
      if (run > limit) return corrupt();
      continue;
    }
    // The pending run is written before the end symbol is tested, so a run that closes the block
    // is kept.
    if (run > 0) {
      if (run > limit - nblock) return corrupt();
      const uint8_t b = seqToByte[mtf[0]];
      counts[b] += run;
      std::fill(tt + nblock, tt + nblock + run, uint32_t{b});
      nblock += run;
      run = 0;
      weight = 1;
    }
    if (sym == eob) break;
    if (nblock >= limit) return corrupt();
    const int nn = sym - 1;
    const uint8_t v = mtf[static_cast<size_t>(nn)];
    std::memmove(mtf.data() + 1, mtf.data(), static_cast<size_t>(nn));
    mtf[0] = v;
    const uint8_t b = seqToByte[v];
    ++counts[b];
    tt[nblock++] = b;
  }
  if (in.Over()) return fail(BlockStatus::kCorrupt);
  // Also rejects an empty block, where no origPtr can be below nblock.
  if (origPtr >= nblock) return corrupt();
  endBit_ = in.Pos();

  // Inverse transform: entry j gets the index of the row that follows row j in
  // the text (high 24 bits) beside the byte at j (low 8 bits).
  std::array<uint32_t, 256> start{};
  uint32_t sum = 0;
  for (int b = 0; b < 256; ++b) {
    start[static_cast<size_t>(b)] = sum;
    sum += counts[static_cast<size_t>(b)];
  }
  for (uint32_t i = 0; i < nblock; ++i) {
    const uint32_t b = tt[i] & 0xFF;
    // Bytes b, a, a give rows 0, 1 and 2 the links 1, 2 and 0. Afterwards start[b] has moved to
    // the end of b's rows, which is what rowEnd_ takes over below.
    tt[start[b]++] |= i << 8;
  }
  // The byte after row j's own is the first byte of row j, so pairs need only
  // the next-but-one row beside the byte. Within one first byte the next rows
  // ascend, so these reads stream rather than jump.
  if (pairs_.size() < limit) pairs_.resize(limit);
  uint32_t* const pairs = pairs_.data();
  for (uint32_t j = 0; j < nblock; ++j) {
    const uint32_t e = tt[j];
    pairs[j] = (tt[e >> 8] & 0xFFFFFF00u) | (e & 0xFF);
  }
  // The smallest shift that fits all rows into the 1024 hints: 900000 rows need 10, since 900000
  // >> 9 is 1757 and 900000 >> 10 is 878.
  rowShift_ = 0;
  while ((nblock >> rowShift_) >= rowHint_.size()) ++rowShift_;
  unsigned c = 0;
  for (int b = 0; b < 256; ++b) rowEnd_[static_cast<size_t>(b)] = start[static_cast<size_t>(b)];
  rowEnd_[256] = UINT32_MAX;
  for (size_t h = 0; h < rowHint_.size(); ++h) {
    const uint64_t row = uint64_t{h} << rowShift_;
    while (c < 255 && rowEnd_[c] <= row) ++c;
    // The hint belongs to the lowest row of its bucket; the others can need only the same or a
    // higher byte, so FirstByteOf scans forward.
    rowHint_[h] = static_cast<uint8_t>(c);
  }
  pos_ = tt[origPtr] >> 8;
  remaining_ = nblock;
  carry_ = -1;
  return BlockStatus::kOk;
}

size_t BlockDecoder::Produce(uint8_t* out, size_t capacity) {
  const uint32_t* const pairs = pairs_.data();
  size_t n = 0;
  uint32_t pos = pos_;
  uint32_t remaining = remaining_;
  int last = last_;
  int run = run_;
  int carry = carry_;
  while (n < capacity) {
    if (rep_ > 0) {
      const size_t k = std::min<size_t>(rep_, capacity - n);
      std::memset(out + n, last, k);
      n += k;
      rep_ -= static_cast<uint32_t>(k);
      continue;
    }
    if (remaining == 0) break;
    // Plain bytes until a run of four, the buffer or the block ends.
    while (n < capacity && remaining > 0) {
      int c;
      if (carry >= 0) {
        c = carry;
        carry = -1;
      } else {
        const uint32_t e = pairs[pos];
        c = static_cast<int>(e & 0xFF);
        // The second byte is taken only if the block still has one; pos moves on two rows either
        // way.
        if (remaining >= 2) carry = FirstByteOf(pos);
        pos = e >> 8;
      }
      --remaining;
      // After four equal bytes the next one is a count: a, a, a, a, 3 stands for seven a's. With
      // run back at 0, the byte after the count starts a new run even if it equals last.
      if (run == 4) {
        rep_ = static_cast<uint32_t>(c);
        run = 0;
        break;
      }
      run = c == last ? run + 1 : 1;
      last = c;
      out[n++] = static_cast<uint8_t>(c);
    }
  }
  pos_ = pos;
  remaining_ = remaining;
  last_ = last;
  run_ = run;
  carry_ = carry;
  crc_.Update(out, n);
  return n;
}

}  // namespace bzip

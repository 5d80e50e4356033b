#include "bzip/Encoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "bzip/Block.h"
#include "bzip/EncodeMtf.h"
#include "bzip/EncodeSort.h"

namespace bzip {
namespace {

constexpr int kGroupSize = 50;
constexpr int kMaxGroups = 6;
constexpr int kMaxSymbols = 258;
// The format allows codes of up to 20 bits; 17 keeps every decoder's fast path
// and costs next to nothing.
constexpr int kMaxCodeLength = 17;
constexpr int kIterations = 4;

// Lengths of a Huffman code for `freq` (a symbol never seen counts as seen
// once, since every symbol needs a code), none longer than kMaxCodeLength.
void CodeLengths(const uint32_t* freq, int n, uint8_t* lengths) {
  std::array<uint32_t, kMaxSymbols> weight{};
  for (int s = 0; s < n; ++s) weight[static_cast<size_t>(s)] = std::max<uint32_t>(freq[s], 1);
  // Nodes: the leaves in order of weight, then the inner nodes, made in order
  // of weight too; so the two lightest nodes are always at one of two fronts.
  std::array<uint64_t, kMaxSymbols> leaves{};
  std::array<uint32_t, 2 * kMaxSymbols> nodeWeight{};
  std::array<uint16_t, 2 * kMaxSymbols> parent{};
  std::array<uint8_t, 2 * kMaxSymbols> depth{};
  while (true) {
    for (int s = 0; s < n; ++s)
      leaves[static_cast<size_t>(s)] =
          uint64_t{weight[static_cast<size_t>(s)]} << 16 | static_cast<uint64_t>(s);
    std::sort(leaves.begin(), leaves.begin() + n);
    for (int i = 0; i < n; ++i)
      nodeWeight[static_cast<size_t>(i)] =
          static_cast<uint32_t>(leaves[static_cast<size_t>(i)] >> 16);
    int leaf = 0, inner = n, made = n;
    auto lightest = [&] {
      if (leaf < n && (inner == made || nodeWeight[static_cast<size_t>(leaf)] <=
                                            nodeWeight[static_cast<size_t>(inner)]))
        return leaf++;
      return inner++;
    };
    for (int k = 0; k < n - 1; ++k) {
      const int a = lightest();
      const int b = lightest();
      nodeWeight[static_cast<size_t>(made)] =
          nodeWeight[static_cast<size_t>(a)] + nodeWeight[static_cast<size_t>(b)];
      parent[static_cast<size_t>(a)] = static_cast<uint16_t>(made);
      parent[static_cast<size_t>(b)] = static_cast<uint16_t>(made);
      ++made;
    }
    // Parents come after their children, so one backward pass sets depths.
    depth[static_cast<size_t>(made - 1)] = 0;
    for (int node = made - 2; node >= 0; --node)
      depth[static_cast<size_t>(node)] =
          static_cast<uint8_t>(depth[parent[static_cast<size_t>(node)]] + 1);
    int longest = 0;
    for (int i = 0; i < n; ++i) {
      const auto s = static_cast<size_t>(leaves[static_cast<size_t>(i)] & 0xFFFF);
      lengths[s] = depth[static_cast<size_t>(i)];
      longest = std::max<int>(longest, lengths[s]);
    }
    if (longest <= kMaxCodeLength) return;
    // Flatter weights until the longest code fits.
    for (int s = 0; s < n; ++s)
      weight[static_cast<size_t>(s)] = 1 + weight[static_cast<size_t>(s)] / 2;
  }
}

// Canonical codes, as decoders assign them: by length, then by symbol.
void AssignCodes(const uint8_t* lengths, int n, uint32_t* codes) {
  uint32_t code = 0;
  for (int len = 1; len <= kMaxCodeLength; ++len) {
    for (int s = 0; s < n; ++s)
      if (lengths[s] == len) codes[s] = code++;
    code <<= 1;
  }
}

int GroupsFor(size_t symbols) {
  if (symbols < 200) return 2;
  if (symbols < 600) return 3;
  if (symbols < 1200) return 4;
  if (symbols < 2400) return 5;
  return 6;
}

}  // namespace

void BitWriter::Append(const uint8_t* src, uint64_t startBit, uint64_t endBit) {
  auto bitAt = [src](uint64_t bit) {
    return static_cast<uint32_t>((src[bit >> 3] >> (7 - (bit & 7))) & 1);
  };
  while (startBit < endBit && (startBit & 7) != 0) Put(bitAt(startBit++), 1);
  const size_t count = static_cast<size_t>((endBit - startBit) / 8);
  const uint8_t* from = src + startBit / 8;
  if (pending_ == 0) {
    bytes_.insert(bytes_.end(), from, from + count);
  } else {
    // Each output byte takes the pending bits and the top of the next input byte.
    const int keep = pending_;
    uint32_t carry = static_cast<uint32_t>(acc_) & ((1u << keep) - 1);
    const size_t at = bytes_.size();
    bytes_.resize(at + count);
    for (size_t i = 0; i < count; ++i) {
      bytes_[at + i] = static_cast<uint8_t>((carry << (8 - keep)) | (from[i] >> keep));
      carry = from[i] & ((1u << keep) - 1);
    }
    acc_ = carry;
  }
  bits_ += static_cast<uint64_t>(count) * 8;
  for (uint64_t bit = startBit + static_cast<uint64_t>(count) * 8; bit < endBit; ++bit)
    Put(bitAt(bit), 1);
}

void BitWriter::PadToByte() {
  if (pending_ > 0) Put(0, 8 - pending_);
}

std::vector<uint8_t> BitWriter::TakeBytes() {
  std::vector<uint8_t> out;
  out.swap(bytes_);
  return out;
}

void WriteStreamHeader(BitWriter& out, int level) {
  out.Put('B', 8);
  out.Put('Z', 8);
  out.Put('h', 8);
  out.Put(static_cast<uint32_t>('0' + level), 8);
}

void WriteStreamEnd(BitWriter& out, uint32_t combinedCrc) {
  out.Put48(kEndMagic);
  out.Put(combinedCrc >> 16, 16);
  out.Put(combinedCrc & 0xFFFF, 16);
  out.PadToByte();
}

struct BlockEncoder::Work {
  std::vector<int32_t> rotations;
  std::vector<uint8_t> last;      // the last column, as move-to-front indexes of the used bytes
  std::vector<uint16_t> symbols;  // move-to-front output, end-of-block last
  std::vector<uint8_t> selectors;
  int alphaSize = 0;
  std::array<uint32_t, kMaxSymbols> freq{};
  std::array<std::array<uint8_t, kMaxSymbols>, kMaxGroups> lengths{};
  std::array<std::array<uint32_t, kMaxSymbols>, kMaxGroups> codes{};
};

BlockEncoder::BlockEncoder(int level)
    : level_(level), capacity_(Capacity(level)), work_(std::make_unique<Work>()) {
  block_.resize(capacity_);
}

BlockEncoder::~BlockEncoder() = default;

size_t BlockEncoder::Fill(const uint8_t* data, size_t size) {
  // Runs of 4 to 255 equal bytes become the 4 bytes and a count: the count's
  // place is taken when the fourth byte arrives, and filled when the run ends.
  uint8_t* const block = block_.data();
  size_t used = used_;
  int runByte = runByte_;
  uint32_t run = runLength_;
  const size_t capacity = capacity_;
  size_t i = 0;
  for (; i < size; ++i) {
    const uint8_t b = data[i];
    if (b == runByte && run < 255) {
      if (run >= 4) {
        ++run;
      } else if (run < 3) {
        if (used + 1 > capacity) break;
        block[used++] = b;
        ++run;
      } else {
        if (used + 2 > capacity) break;
        block[used++] = b;
        block[used++] = 0;
        run = 4;
      }
      continue;
    }
    if (run >= 4) block[used - 1] = static_cast<uint8_t>(run - 4);
    if (used + 1 > capacity) {
      run = 0;  // the run is closed; nothing more joins it
      break;
    }
    block[used++] = b;
    runByte = b;
    run = 1;
  }
  if (i < size) full_ = true;
  crc_.Update(data, i);
  taken_ += i;
  used_ = used;
  runByte_ = runByte;
  runLength_ = run;
  return i;
}

bool BlockEncoder::Encode(BitWriter& out, uint32_t& blockCrc) {
  if (runLength_ >= 4) block_[used_ - 1] = static_cast<uint8_t>(runLength_ - 4);
  const size_t n = used_;
  uint8_t* const block = block_.data();
  Work& w = *work_;

  std::array<bool, 256> inUse{};
  for (size_t i = 0; i < n; ++i) inUse[block[i]] = true;
  std::array<uint8_t, 256> seqOf{};
  int used = 0;
  for (int b = 0; b < 256; ++b)
    if (inUse[static_cast<size_t>(b)]) seqOf[static_cast<size_t>(b)] = static_cast<uint8_t>(used++);

  if (w.rotations.size() < n) w.rotations.resize(n);
  size_t turn = 0;
  if (!SortRotations(block, n, w.rotations.data(), turn)) {
    Reset();
    return false;
  }
  const size_t start = (n - turn) % n;

  // The last column of the sorted rotations, then move-to-front.
  if (w.symbols.size() < n + 1) w.symbols.resize(n + 1);
  uint16_t* const sym = w.symbols.data();
  const int32_t* const rot = w.rotations.data();
  w.freq.fill(0);
  uint32_t* const freq = w.freq.data();
  uint32_t origPtr = 0;
  // The last column first: its reads jump around the block, so they are
  // issued ahead of use; the move-to-front pass then reads it in order.
  if (w.last.size() < n) w.last.resize(n);
  uint8_t* const last = w.last.data();
  constexpr size_t kAhead = 16;
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(block + rot[i + kAhead] - (rot[i + kAhead] > 0));
    const size_t p = static_cast<size_t>(rot[i]);
    if (p == start) origPtr = static_cast<uint32_t>(i);
    last[i] = seqOf[block[p == 0 ? n - 1 : p - 1]];
  }
  size_t count = CodeMoveToFront(BestMoveToFront(), last, n, sym, freq);
  const int alphaSize = used + 2;
  sym[count++] = static_cast<uint16_t>(alphaSize - 1);
  ++freq[static_cast<size_t>(alphaSize - 1)];
  w.alphaSize = alphaSize;

  blockCrc = crc_.Value();
  out.Put48(kBlockMagic);
  out.Put(blockCrc >> 16, 16);
  out.Put(blockCrc & 0xFFFF, 16);
  out.Put(0, 1);  // not randomised
  out.Put(origPtr, 24);
  uint32_t ranges = 0;
  for (int g = 0; g < 16; ++g) {
    for (int b = 0; b < 16; ++b)
      if (inUse[static_cast<size_t>(g * 16 + b)]) ranges |= 0x8000u >> g;
  }
  out.Put(ranges, 16);
  for (int g = 0; g < 16; ++g) {
    if (!(ranges & (0x8000u >> g))) continue;
    uint32_t bits = 0;
    for (int b = 0; b < 16; ++b)
      if (inUse[static_cast<size_t>(g * 16 + b)]) bits |= 0x8000u >> b;
    out.Put(bits, 16);
  }
  w.selectors.resize((count + kGroupSize - 1) / kGroupSize);
  symbolCount_ = count;
  EncodeSymbols(out);
  Reset();
  return true;
}

void BlockEncoder::Reset() {
  used_ = 0;
  taken_ = 0;
  runByte_ = -1;
  runLength_ = 0;
  full_ = false;
  crc_ = BlockCrc();
}

void BlockEncoder::EncodeSymbols(BitWriter& out) {
  Work& w = *work_;
  const uint16_t* const sym = w.symbols.data();
  const size_t count = symbolCount_;
  const int alphaSize = w.alphaSize;
  const int groups = GroupsFor(count);
  const size_t nSelectors = w.selectors.size();
  uint8_t* const selectors = w.selectors.data();

  // First tables: each favours a band of symbols holding an equal share.
  {
    size_t left = count;
    int from = 0;
    for (int t = 0; t < groups; ++t) {
      const size_t share = left / static_cast<size_t>(groups - t);
      size_t got = 0;
      int to = from;
      while (to < alphaSize && (got < share || to == from))
        got += w.freq[static_cast<size_t>(to++)];
      if (t == groups - 1) to = alphaSize;
      for (int s = 0; s < alphaSize; ++s)
        w.lengths[static_cast<size_t>(t)][static_cast<size_t>(s)] = (s >= from && s < to) ? 0 : 15;
      left -= std::min(left, got);
      from = std::min(to, alphaSize - 1);
    }
  }

  // Then rounds of: every group picks its cheapest table; every table is
  // rebuilt from the symbols of the groups that picked it.
  std::array<std::array<uint32_t, kMaxSymbols>, kMaxGroups> tableFreq{};
  std::array<uint64_t, kMaxSymbols> costLow{};
  std::array<uint64_t, kMaxSymbols> costHigh{};
  for (int round = 0; round < kIterations; ++round) {
    for (auto& f : tableFreq) f.fill(0);
    // Four tables' lengths in one word, two in another: a group's costs for
    // all tables add up at once.
    for (int s = 0; s < alphaSize; ++s) {
      uint64_t low = 0, high = 0;
      for (int t = 0; t < groups; ++t) {
        const uint64_t len = w.lengths[static_cast<size_t>(t)][static_cast<size_t>(s)];
        if (t < 4) {
          low |= len << (16 * t);
        } else {
          high |= len << (16 * (t - 4));
        }
      }
      costLow[static_cast<size_t>(s)] = low;
      costHigh[static_cast<size_t>(s)] = high;
    }
    for (size_t g = 0; g < nSelectors; ++g) {
      const size_t begin = g * kGroupSize;
      const size_t end = std::min(begin + kGroupSize, count);
      uint64_t low = 0, high = 0;
      for (size_t i = begin; i < end; ++i) {
        low += costLow[sym[i]];
        high += costHigh[sym[i]];
      }
      int best = 0;
      uint32_t bestCost = UINT32_MAX;
      for (int t = 0; t < groups; ++t) {
        const uint32_t cost =
            static_cast<uint32_t>((t < 4 ? low >> (16 * t) : high >> (16 * (t - 4))) & 0xFFFF);
        if (cost < bestCost) {
          bestCost = cost;
          best = t;
        }
      }
      selectors[g] = static_cast<uint8_t>(best);
      uint32_t* const f = tableFreq[static_cast<size_t>(best)].data();
      for (size_t i = begin; i < end; ++i) ++f[sym[i]];
    }
    for (int t = 0; t < groups; ++t)
      CodeLengths(tableFreq[static_cast<size_t>(t)].data(), alphaSize,
                  w.lengths[static_cast<size_t>(t)].data());
  }

  out.Put(static_cast<uint32_t>(groups), 3);
  out.Put(static_cast<uint32_t>(nSelectors), 15);
  {
    std::array<uint8_t, kMaxGroups> order{0, 1, 2, 3, 4, 5};
    for (size_t g = 0; g < nSelectors; ++g) {
      const uint8_t s = selectors[g];
      int j = 0;
      while (order[static_cast<size_t>(j)] != s) ++j;
      for (int k = j; k > 0; --k) order[static_cast<size_t>(k)] = order[static_cast<size_t>(k - 1)];
      order[0] = s;
      out.Put((1u << (j + 1)) - 2, j + 1);  // j ones, then a zero
    }
  }
  for (int t = 0; t < groups; ++t) {
    const uint8_t* len = w.lengths[static_cast<size_t>(t)].data();
    int current = len[0];
    out.Put(static_cast<uint32_t>(current), 5);
    for (int s = 0; s < alphaSize; ++s) {
      for (; current < len[s]; ++current) out.Put(2, 2);  // "10": one longer
      for (; current > len[s]; --current) out.Put(3, 2);  // "11": one shorter
      out.Put(0, 1);
    }
    AssignCodes(len, alphaSize, w.codes[static_cast<size_t>(t)].data());
  }

  // The symbols: codes straight into the byte buffer, 32 bits at a time.
  std::vector<uint8_t>& bytes = out.bytes_;
  const size_t at = bytes.size();
  // The last round counted each table's symbols, so their bits are known:
  // the buffer grows by what they take, not by the longest code for each.
  uint64_t symbolBits = 0;
  for (int t = 0; t < groups; ++t) {
    for (int s = 0; s < alphaSize; ++s)
      symbolBits += uint64_t{tableFreq[static_cast<size_t>(t)][static_cast<size_t>(s)]} *
                    w.lengths[static_cast<size_t>(t)][static_cast<size_t>(s)];
  }
  bytes.resize(at + static_cast<size_t>(symbolBits / 8) + 16);
  uint8_t* p = bytes.data() + at;
  uint64_t acc = out.acc_;
  int pending = out.pending_;
  uint64_t bits = 0;
  for (size_t g = 0; g < nSelectors; ++g) {
    const size_t t = selectors[g];
    const uint8_t* const len = w.lengths[t].data();
    const uint32_t* const code = w.codes[t].data();
    const size_t end = std::min((g + 1) * kGroupSize, count);
    for (size_t i = g * kGroupSize; i < end; ++i) {
      const uint16_t s = sym[i];
      acc = (acc << len[s]) | code[s];
      pending += len[s];
      bits += len[s];
      if (pending >= 32) {
        pending -= 32;
        const auto word = static_cast<uint32_t>(acc >> pending);
        p[0] = static_cast<uint8_t>(word >> 24);
        p[1] = static_cast<uint8_t>(word >> 16);
        p[2] = static_cast<uint8_t>(word >> 8);
        p[3] = static_cast<uint8_t>(word);
        p += 4;
      }
    }
  }
  while (pending >= 8) {
    pending -= 8;
    *p++ = static_cast<uint8_t>(acc >> pending);
  }
  bytes.resize(static_cast<size_t>(p - bytes.data()));
  out.acc_ = acc;
  out.pending_ = pending;
  out.bits_ += bits;
}

bool EncodeBlocks(BlockEncoder& encoder, const uint8_t* data, size_t size, EncodedBlocks& out) {
  encoder.Reset();
  BitWriter writer;
  writer.Reserve(size + size / 64 + 4096);  // no regrowth even for data that does not shrink
  while (size > 0) {
    const size_t took = encoder.Fill(data, size);
    data += took;
    size -= took;
    EncodedBlocks::Block block;
    block.startBit = writer.BitCount();
    if (!encoder.Encode(writer, block.crc)) return false;
    block.endBit = writer.BitCount();
    out.blocks.push_back(block);
  }
  writer.PadToByte();
  out.bytes = writer.TakeBytes();
  return true;
}

bool EncodeStream(BlockEncoder& encoder, const uint8_t* data, size_t size,
                  std::vector<uint8_t>& out) {
  encoder.Reset();
  BitWriter writer;
  WriteStreamHeader(writer, encoder.Level());
  uint32_t combined = 0;
  while (size > 0) {
    const size_t took = encoder.Fill(data, size);
    data += took;
    size -= took;
    uint32_t crc = 0;
    if (!encoder.Encode(writer, crc)) return false;
    combined = CombineCrc(combined, crc);
  }
  WriteStreamEnd(writer, combined);
  out = writer.TakeBytes();
  return true;
}

}  // namespace bzip

// Our encoder against two decoders: whatever it writes must decode to the
// input through libbz2 and through our own decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bzip/BzipTestSupport.h"
#include "bzip/EncodeMtf.h"
#include "bzip/EncodeSort.h"
#include "bzip/Encoder.h"

namespace {
using namespace BzipTest;

// The pointer borrows the string's storage, so the string must outlive every use of it.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A failed encode is recorded with EXPECT, since ASSERT cannot return from a function with a
// result; the caller then compares whatever was written.
std::string Encode(const std::string& data, int level) {
  bzip::BlockEncoder encoder(level);
  std::vector<uint8_t> out;
  EXPECT_TRUE(bzip::EncodeStream(encoder, Bytes(data), data.size(), out));
  return {out.begin(), out.end()};
}

// Uses EncodeBlocks, which lists the blocks one by one, because a finished stream does not show
// how many it holds.
size_t BlocksOf(const std::string& data, int level) {
  bzip::BlockEncoder encoder(level);
  bzip::EncodedBlocks blocks;
  EXPECT_TRUE(bzip::EncodeBlocks(encoder, Bytes(data), data.size(), blocks));
  return blocks.blocks.size();
}

::testing::AssertionResult RoundTrips(const std::string& data, int level) {
  const std::string stream = Encode(data, level);
  // The fourth header byte is the level as a digit, so level 9 must give "BZh9". A stream shorter
  // than four bytes simply compares unequal.
  if (stream.substr(0, 4) != std::string("BZh") + static_cast<char>('0' + level))
    return ::testing::AssertionFailure() << "wrong stream header";
  const Verdict ref = Reference(stream);
  if (ref.kind != Verdict::Kind::kOk)
    return ::testing::AssertionFailure() << "libbz2: " << ref.code;
  if (ref.out != data) return ::testing::AssertionFailure() << "libbz2 decodes other bytes";
  // One decoder serves all calls, so each case also checks that Start leaves nothing over from the
  // stream before.
  static bzip::ParallelDecoder decoder(2);
  // The cut at a third makes the decoder resume in mid-stream. Even the 14-byte stream of an empty
  // input is split, after byte 4.
  const Verdict ours = Ours(decoder, stream, {stream.size() / 3});
  if (ours.kind != Verdict::Kind::kOk)
    return ::testing::AssertionFailure() << "our decoder: " << ours.code;
  if (ours.out != data) return ::testing::AssertionFailure() << "our decoder decodes other bytes";
  return ::testing::AssertionSuccess();
}

// Input bytes that a block of `level` holds exactly after run-length coding:
// no runs, or runs of 255 (5 bytes each) after a plain start.
std::string NoRuns(size_t n, uint32_t seed) {
  std::string s = RandomBytes(n, seed);
  // Going upwards, each byte is compared with a neighbour that is already final: 5 5 6 becomes 5 6
  // 6, then 5 6 7. A byte of 255 wraps to 0, which still differs.
  for (size_t i = 1; i < n; ++i)
    if (s[i] == s[i - 1]) s[i] = static_cast<char>(s[i] + 1);
  return s;
}

// A run of 255 is coded as four bytes and a count. For 99981 coded bytes that makes 19996 runs and
// one plain byte, over five million input bytes in a single block.
std::string Runs255(size_t codedBytes) {
  std::string s;
  size_t coded = 0;
  // Neighbouring runs need different bytes, or they would merge and be split at other places than
  // counted here.
  for (int b = 0; coded + 5 <= codedBytes; b = (b + 1) % 256, coded += 5)
    s.append(255, static_cast<char>(b));
  // Plain bytes for the rest, none equal to the last run's byte.
  for (; coded < codedBytes; ++coded) s += static_cast<char>((coded % 2) ? 'y' : 'z');
  return s;
}

// Each word is the last one followed by the one before it: ab, aba, abaab, abaababa. The text
// repeats itself at every scale without a fixed period, which makes rotations agree for long
// stretches. The final resize cuts the word to n.
std::string Fibonacci(size_t n) {
  std::string a = "a", b = "ab";
  while (b.size() < n) {
    std::string next = b + a;
    a = std::move(b);
    b = std::move(next);
  }
  b.resize(n);
  return b;
}

std::string Words(size_t size, unsigned seed) {
  static const char* kWords[] = {"launcher ", "patch ", "game ", "server ", "manifest\n"};
  // The standard fixes the output of mt19937, so a seed gives the same text on every platform.
  std::mt19937 gen(seed);
  std::string s;
  while (s.size() < size) s += kWords[gen() % 5];
  s.resize(size);
  return s;
}

TEST(BzipEncoder, RoundTripsThroughLibbz2AndOurDecoder) {
  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  // Run lengths cycle from 1 to 7, so they fall on both sides of 4, the length from which a run
  // carries a count byte.
  std::string everyByteRuns;
  for (int b = 0; b < 256; ++b)
    everyByteRuns.append(static_cast<size_t>(b % 7 + 1), static_cast<char>(b));
  std::string runsAroundEdges;
  // Runs are coded in parts of at most 255. So 259 is a full part and a run of 4 with count 0, 260
  // gives the second part count 1, and 510 is exactly two full parts. The 's' keeps the runs
  // apart.
  for (size_t len : {1, 2, 3, 4, 5, 6, 254, 255, 256, 259, 260, 509, 510, 511, 1000})
    runsAroundEdges += std::string(len, 'r') + 's';
  const struct {
    const char* name;
    std::string data;
  } cases[] = {
      {"empty", ""},
      {"one byte", "x"},
      {"two equal bytes", "xx"},
      {"run of 4", std::string(4, 'a')},
      {"run of 5", std::string(5, 'a')},
      {"run of 255", std::string(255, 'a')},
      {"run of 256", std::string(256, 'a')},
      {"runs of 1 to 1000 around the run limits", runsAroundEdges},
      {"all 256 byte values", everyByte},
      {"all 256 byte values in short runs", everyByteRuns},
      {"random", RandomBytes(300000, 7)},
      {"words", Words(250000, 3)},
      {"period 2",
       [] {
         // Every rotation equals 19999 others, so the sort must come to an end although comparing
         // never tells them apart.
         std::string s;
         for (int i = 0; i < 20000; ++i) s += "ab";
         return s;
       }()},
      {"period 3 with a tail",
       [] {
         // The tail breaks the period: rotations agree for long stretches and still differ in the
         // end.
         std::string s;
         for (int i = 0; i < 20000; ++i) s += "abc";
         return s + "ab";
       }()},
      {"Fibonacci word", Fibonacci(200000)},
      {"ten megabytes of zeros", std::string(10 << 20, '\0')},
      {"zeros and random", std::string(300000, '\0') + RandomBytes(100000, 9)},
  };
  for (const auto& c : cases) {
    // Level 1 splits the larger inputs, the 300000 random bytes into at least four blocks, while
    // level 9 takes those in one.
    for (int level : {1, 9}) {
      SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
      EXPECT_TRUE(RoundTrips(c.data, level));
    }
  }
}

TEST(BzipEncoder, BlocksHoldWhatTheLevelAllows) {
  // A block of level L holds L * 100000 - 19 bytes after run-length coding.
  for (int level : {1, 9}) {
    SCOPED_TRACE("level " + std::to_string(level));
    // That is 99981 bytes for level 1 and 899981 for level 9.
    const size_t capacity = static_cast<size_t>(level) * 100000 - 19;
    EXPECT_EQ(bzip::BlockEncoder::Capacity(level), capacity);
    // In the last case four coded bytes are left, while the run of ten needs five: four equal
    // bytes and the count.
    const struct {
      const char* name;
      std::string data;
      size_t blocks;
    } cases[] = {
        {"no runs, full", NoRuns(capacity, 1), 1},
        {"no runs, one byte over", NoRuns(capacity + 1, 2), 2},
        {"no runs, two blocks and one byte", NoRuns(2 * capacity + 1, 3), 3},
        {"runs of 255, full", Runs255(capacity), 1},
        {"runs of 255, one byte over", Runs255(capacity + 1), 2},
        // The last run's count byte would not fit: the run goes to the next block.
        {"a run that cannot close", NoRuns(capacity - 4, 4) + std::string(10, 'q'), 2},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(BlocksOf(c.data, level), c.blocks);
      EXPECT_TRUE(RoundTrips(c.data, level));
    }
  }
}

TEST(BzipEncoder, FillingInPiecesWritesTheSameStream) {
  // Runs that cross the pieces' edges must be coded as if the input came whole.
  std::string data = Words(150000, 5);
  // Runs of 300 are longer than one coded run can be, so each splits into 255 and 45. The text
  // then codes to about 143600 bytes, which makes two blocks at level 1.
  for (size_t at = 0; at < data.size(); at += 7001) data.replace(at, 300, 300, 'w');
  const std::string whole = Encode(data, 1);
  for (size_t piece : {1, 3, 4, 5, 255, 256, 4096}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    bzip::BlockEncoder encoder(1);
    bzip::BitWriter writer;
    bzip::WriteStreamHeader(writer, 1);
    uint32_t combined = 0;
    // The ASSERT leaves only this lambda, not the test. CRCs must be combined in stream order,
    // because the result depends on it.
    auto encode = [&] {
      uint32_t crc = 0;
      ASSERT_TRUE(encoder.Encode(writer, crc));
      combined = bzip::CombineCrc(combined, crc);
    };
    for (size_t at = 0; at < data.size();) {
      const size_t n = std::min(piece, data.size() - at);
      // Fill may take fewer bytes than offered when the block fills up, so the position moves by
      // what it took. The loop relies on Encode to make room again.
      at += encoder.Fill(Bytes(data) + at, n);
      if (encoder.Full()) encode();
    }
    // Writes the last, partly filled block. Without the check, input ending exactly at a block's
    // edge would add an empty one.
    if (!encoder.Empty()) encode();
    bzip::WriteStreamEnd(writer, combined);
    const std::vector<uint8_t>& bytes = writer.Bytes();
    EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == whole);
  }
}

TEST(BzipEncoder, BlocksJoinBehindOneHeaderAtAnyBitOffset) {
  // As publish joins a big file's pieces: each piece encoded on its own,
  // their blocks appended bit by bit, one end marker with the combined CRC.
  const std::string data = Words(120000, 8) + RandomBytes(90000, 9) + std::string(5000, 'z');
  // The one-byte pieces make tiny blocks that shift the bit offset of all that follows. The piece
  // from 40001 to 150000 is longer than a level 1 block holds, so it yields more than one.
  const size_t cuts[] = {0, 1, 40000, 40001, 150000, 205000, data.size()};
  bzip::BitWriter writer;
  bzip::WriteStreamHeader(writer, 1);
  uint32_t combined = 0;
  bzip::BlockEncoder encoder(1);
  for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
    bzip::EncodedBlocks piece;
    ASSERT_TRUE(bzip::EncodeBlocks(encoder, Bytes(data) + cuts[i], cuts[i + 1] - cuts[i], piece));
    for (const auto& block : piece.blocks) {
      // Blocks rarely end on a byte edge, so the range is given in bits of the piece's own buffer.
      writer.Append(piece.bytes.data(), block.startBit, block.endBit);
      combined = bzip::CombineCrc(combined, block.crc);
    }
  }
  bzip::WriteStreamEnd(writer, combined);
  const std::string stream(writer.Bytes().begin(), writer.Bytes().end());
  const Verdict ref = Reference(stream);
  ASSERT_EQ(ref.kind, Verdict::Kind::kOk) << ref.code;
  EXPECT_TRUE(ref.out == data);
}

TEST(BzipEncoder, BitsAppendAtEveryAlignment) {
  const uint8_t src[] = {0xA5, 0x3C, 0xFF, 0x00, 0x81, 0x7E, 0x12};
  // Bit 0 is the top bit of the first byte: 0xA5 reads 1, 0, 1, 0, 0, 1, 0, 1.
  auto bit = [&](uint64_t i) { return (src[i / 8] >> (7 - i % 8)) & 1; };
  for (int lead = 0; lead < 8; ++lead) {
    for (uint64_t start = 0; start < 12; ++start) {
      // Starting at end == start covers the empty append, which must write nothing.
      for (uint64_t end = start; end <= 56; end += 5) {
        bzip::BitWriter writer;
        // Puts the low `lead` bits of 0x55 first, so that the append starts at each offset within
        // a byte. A lead of 3 writes 101, a lead of 0 nothing.
        writer.Put(0x55u & ((1u << lead) - 1), lead);
        writer.Append(src, start, end);
        writer.PadToByte();
        std::vector<uint8_t> got = writer.TakeBytes();
        std::vector<int> want;
        for (int i = lead - 1; i >= 0; --i) want.push_back((0x55 >> i) & 1);
        for (uint64_t i = start; i < end; ++i) want.push_back(bit(i));
        while (want.size() % 8) want.push_back(0);
        // Checked before the bits, so that the loop below cannot read past the end of `got`.
        ASSERT_EQ(got.size() * 8, want.size()) << lead << " " << start << " " << end;
        for (size_t i = 0; i < want.size(); ++i)
          ASSERT_EQ((got[i / 8] >> (7 - i % 8)) & 1, want[i])
              << lead << " " << start << " " << end << " bit " << i;
      }
    }
  }
}

TEST(BzipEncoderSort, RotationOrderMatchesSortingTheRotations) {
  // Short texts over small alphabets: many suffixes are prefixes of others,
  // where suffix order and rotation order part unless the sort handles it.
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    const size_t n = 1 + rng() % 40;
    const int alphabet = round % 3 == 0 ? 2 : round % 3 == 1 ? 3 : 256;
    std::string text(n, '\0');
    for (char& c : text) c = static_cast<char>('a' + static_cast<int>(rng() % alphabet));
    // Every tenth text becomes three copies of its first quarter: n = 12 gives a 3-byte word three
    // times. Below n = 4 the quarter is empty and a single byte remains.
    if (round % 10 == 0)
      text = text.substr(0, std::max<size_t>(1, n / 4)) + text.substr(0, n / 4) +
             text.substr(0, n / 4);
    const size_t len = text.size();
    std::vector<std::string> rotations;
    for (size_t i = 0; i < len; ++i) rotations.push_back(text.substr(i) + text.substr(0, i));
    // std::string compares its chars as unsigned, which is the byte order the encoder's sort must
    // follow.
    std::sort(rotations.begin(), rotations.end());
    std::string wantLast;
    for (const std::string& r : rotations) wantLast += r.back();

    std::vector<uint8_t> block(text.begin(), text.end());
    std::vector<int32_t> order(len);
    size_t turn = 0;
    ASSERT_TRUE(bzip::SortRotations(block.data(), len, order.data(), turn));
    std::string gotLast;
    // A rotation's last byte is the one before its start, and for start 0 it is the block's last
    // byte. Last columns are compared instead of positions, because equal rotations may come in
    // any order.
    for (int32_t p : order)
      gotLast += static_cast<char>(block[(static_cast<size_t>(p) + len - 1) % len]);
    ASSERT_EQ(gotLast, wantLast) << text;
    // The original text starts where the turn says.
    const size_t start = (len - turn) % len;
    std::string fromStart;
    for (size_t i = 0; i < len; ++i) fromStart += static_cast<char>(block[(start + i) % len]);
    ASSERT_EQ(fromStart, text);
  }
}

TEST(BzipEncoderSort, LeastRotationIsTheSmallestOfAll) {
  // Long equal stretches, periods and wraps past the end: the cases where a
  // word-at-a-time comparison could stop in the wrong place.
  std::mt19937 rng(5);
  for (int round = 0; round < 2000; ++round) {
    const size_t n = 1 + rng() % 300;
    const int alphabet = round % 4 == 0 ? 1 : round % 4 == 1 ? 2 : round % 4 == 2 ? 3 : 256;
    std::string text(n, '\0');
    for (char& c : text) c = static_cast<char>(rng() % static_cast<unsigned>(alphabet));
    // Half of these texts stay whole powers, with several equal least rotations; the other half
    // are cut to n, which can break the period at the wrap.
    if (round % 5 == 0) {  // a power of a short word, possibly cut
      const std::string word = text.substr(0, 1 + rng() % 20);
      text.clear();
      while (text.size() < n) text += word;
      if (round % 10 == 0) text.resize(n);
    }
    std::string least = text;
    for (size_t i = 1; i < text.size(); ++i)
      least = std::min(least, text.substr(i) + text.substr(0, i));
    const size_t at = bzip::LeastRotation(Bytes(text), text.size());
    ASSERT_LT(at, text.size());
    // Compares the rotation and not its index, since a periodic text has several right answers:
    // "abab" may start at 0 or 2.
    ASSERT_EQ(text.substr(at) + text.substr(0, at), least) << round;
  }
}

TEST(BzipEncoderMoveToFront, EveryFormWritesWhatTheListSays) {
  // The last column as the stage sees it: values deep in the list, values at
  // every vector edge, runs of the front value of every length up to 64.
  std::mt19937 rng(17);
  std::vector<uint8_t> deep(20000), edges, runs;
  for (uint8_t& b : deep) b = static_cast<uint8_t>(rng());
  // As 7 is odd, each round visits all 256 values once, and the round number shifts the order.
  for (int round = 0; round < 40; ++round)
    for (int v = 255; v >= 0; --v) edges.push_back(static_cast<uint8_t>((v * 7 + round) % 256));
  for (size_t len = 1; len <= 64; ++len)
    runs.insert(runs.end(), len, static_cast<uint8_t>(len % 5));
  for (const std::vector<uint8_t>* last : {&deep, &edges, &runs}) {
    // What the list gives, one step at a time.
    std::vector<uint8_t> list(256);
    for (size_t k = 0; k < 256; ++k) list[k] = static_cast<uint8_t>(k);
    std::vector<uint16_t> want;
    uint32_t zeros = 0;
    auto flush = [&] {
      // Writes a run's length in digits worth 1 or 2, lowest first, as symbols 0 and 1. For 5: odd
      // gives 0 and leaves 2, even gives 1 and leaves 0; read back, 1*1 + 2*2 = 5. It ends with
      // zeros at 0, ready for the next run.
      for (; zeros > 0; zeros = (zeros - 1) / 2) want.push_back((zeros & 1) ? 0 : 1);
    };
    for (uint8_t s : *last) {
      const size_t j = static_cast<size_t>(std::find(list.begin(), list.end(), s) - list.begin());
      if (j == 0) {
        ++zeros;
        continue;
      }
      // The pending run comes before this value in the column, so its symbols must be written
      // first.
      flush();
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(j));
      list.insert(list.begin(), s);
      // Symbols 0 and 1 belong to the runs, so indexes 1 to 255 become 2 to 256.
      want.push_back(static_cast<uint16_t>(j + 1));
    }
    // A run at the very end has no later value to flush it.
    flush();
    for (auto kind : {bzip::MoveToFrontKind::kPlain, bzip::MoveToFrontKind::kVector16,
                      bzip::MoveToFrontKind::kVector32}) {
      if (!bzip::HasMoveToFront(kind)) continue;
      SCOPED_TRACE(static_cast<int>(kind));
      // The input's length is room enough, as no byte adds more than one symbol.
      std::vector<uint16_t> got(last->size());
      std::vector<uint32_t> freq(258);
      got.resize(bzip::CodeMoveToFront(kind, last->data(), last->size(), got.data(), freq.data()));
      ASSERT_EQ(got, want);
      // Symbol 257 never occurs in `want`, so its count must stay zero.
      std::vector<uint32_t> wantFreq(258);
      for (uint16_t s : want) ++wantFreq[s];
      ASSERT_EQ(freq, wantFreq);
    }
  }
}

TEST(BzipEncoder, OtherDecodersReadIt) {
  // The bzip2 and lbzip2 programs and Python's bz2, where installed.
  const std::string data = Words(400000, 12) + std::string(100000, 'k') + RandomBytes(200000, 13);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("bzip-encoder-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path raw = dir / "data", packed = dir / "data.bz2";
  // Both streams are temporaries that close at the end of their statement, so the files are
  // complete before a tool reads them.
  std::ofstream(raw, std::ios::binary) << data;
  std::ofstream(packed, std::ios::binary) << Encode(data, 2);
  // A pipeline returns the status of its last command, so cmp decides, and it also fails when the
  // output is too short.
  const std::string checks[] = {
      "bzip2 -dc '" + packed.string() + "' | cmp -s - '" + raw.string() + "'",
      "lbzip2 -n2 -dc '" + packed.string() + "' | cmp -s - '" + raw.string() + "'",
      "python3 -c 'import bz2,sys; sys.exit(bz2.open(sys.argv[1]).read() != "
      "open(sys.argv[2],\"rb\").read())' '" +
          packed.string() + "' '" + raw.string() + "'",
  };
  const char* tools[] = {"bzip2", "lbzip2", "python3"};
  for (size_t i = 0; i < std::size(checks); ++i) {
    if (std::system(("command -v " + std::string(tools[i]) + " > /dev/null").c_str()) != 0)
      continue;
    // EXPECT lets the loop go on after a failure, so the directory is still removed.
    EXPECT_EQ(std::system(checks[i].c_str()), 0) << checks[i];
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

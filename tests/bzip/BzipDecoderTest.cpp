#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bzip/Block.h"
#include "bzip/BzipTestSupport.h"
#include "bzip/Crc.h"

namespace {
using namespace BzipTest;
namespace fs = std::filesystem;

std::string LibBz2(const std::string& data, int level) {
  std::vector<char> out(data.size() + data.size() / 50 + 1024);
  auto n = static_cast<unsigned>(out.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char*>(data.data()),
                                     static_cast<unsigned>(data.size()), level, 0, 0),
            BZ_OK);
  return std::string(out.data(), n);
}

TEST(BzipCrc, MatchesTheBlockCrcOfKnownText) {
  // CRC-32/BZIP2 check value of "123456789".
  bzip::BlockCrc crc;
  crc.Update(reinterpret_cast<const uint8_t*>("123456789"), 9);
  EXPECT_EQ(crc.Value(), 0xFC891918u);
  // Eight bytes at a time and one at a time agree.
  const std::string data = RandomBytes(1003, 5);
  bzip::BlockCrc whole, bytes;
  whole.Update(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  for (char c : data) bytes.Update(reinterpret_cast<const uint8_t*>(&c), 1);
  EXPECT_EQ(whole.Value(), bytes.Value());
}

TEST(BzipDecoder, SmallStreamsDecodeLikeLibbz2) {
  bzip::ParallelDecoder dec(2);
  const std::vector<std::string> inputs = {"",
                                           "a",
                                           "hello",
                                           std::string(4, 'x'),
                                           std::string(5, 'x'),
                                           std::string(259, 'q'),
                                           std::string(1000, '\0'),
                                           RandomBytes(5000, 1)};
  for (const std::string& in : inputs) {
    for (int level : {1, 9}) {
      const std::string body = LibBz2(in, level);
      const Verdict ours = Ours(dec, body, {});
      EXPECT_EQ(ours.kind, Verdict::Kind::kOk) << in.size() << " code " << ours.code;
      EXPECT_EQ(ours.out, in) << in.size();
    }
  }
}

}  // namespace

namespace {

// A stream continued at one of its checkpoints, from the byte that holds the
// next block's first bit, on a decoder that saw nothing of it before.
struct Continued {
  int code = 0;
  std::string out;
  int streams = 0;
};
Continued ContinueAt(bzip::ParallelDecoder& dec, const std::string& body,
                     const bzip::Checkpoint& at) {
  CollectSink sink;
  dec.Start(&sink, 1);
  dec.ResumeAt(at);
  const auto* tail = reinterpret_cast<const uint8_t*>(body.data()) + at.ByteOffset();
  const size_t size = body.size() - at.ByteOffset();
  // In pieces of the size a transfer hands over.
  Continued c;
  for (size_t from = 0; from < size && c.code == 0; from += 16384) {
    c.code = dec.Feed(tail + from, std::min<size_t>(16384, size - from)).code;
  }
  if (c.code == 0) c.code = dec.Settle().code;
  dec.Abort();
  c.out = std::move(sink.out);
  c.streams = sink.streams;
  return c;
}

TEST(BzipDecoder, ResumeAtACheckpointDeliversTheRestOfTheStream) {
  bzip::ParallelDecoder dec(2);
  // Level 1: blocks of 100 kB, so a few hundred kB make several.
  const std::string in = RandomBytes(450000, 11);
  const std::string body = LibBz2(in, 1);
  CollectSink whole;
  ASSERT_EQ(Ours(dec, body, {}, &whole).kind, Verdict::Kind::kOk);
  ASSERT_GE(whole.checkpoints.size(), 4u);
  int unaligned = 0;
  for (const bzip::Checkpoint& cp : whole.checkpoints) {
    if (cp.Bit() != 0) ++unaligned;
    const Continued c = ContinueAt(dec, body, cp);
    EXPECT_EQ(c.code, 0) << cp.bitOffset;
    EXPECT_EQ(c.streams, 1) << cp.bitOffset;
    EXPECT_TRUE(c.out == in.substr(cp.decoded)) << cp.bitOffset;
  }
  // Blocks end at any bit: the skipped bits of the first byte are exercised.
  EXPECT_GT(unaligned, 0);

  // The same decoder after a transfer cut off inside a block: what it held of
  // that block goes, and the stream goes on at the last whole block.
  {
    CollectSink cut;
    dec.Start(&cut, 2);
    const size_t cutAt = body.size() * 2 / 3;
    for (size_t from = 0; from < cutAt; from += 16384) {
      ASSERT_EQ(dec.Feed(reinterpret_cast<const uint8_t*>(body.data()) + from,
                         std::min<size_t>(16384, cutAt - from))
                    .code,
                0);
    }
    ASSERT_EQ(dec.Settle().code, 0);
    ASSERT_FALSE(cut.checkpoints.empty());
    const bzip::Checkpoint at = cut.checkpoints.back();
    const Continued c = ContinueAt(dec, body, at);
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(c.streams, 1);
    EXPECT_TRUE(c.out == in.substr(at.decoded));
  }

  // A running CRC that is not the stream's: its end does not match, and the
  // stream is refused rather than finished.
  bzip::Checkpoint wrong = whole.checkpoints[1];
  wrong.combinedCrc ^= 1;
  const Continued c = ContinueAt(dec, body, wrong);
  EXPECT_EQ(c.code, bzip::ParallelDecoder::kDataError);
  EXPECT_EQ(c.streams, 0);
}

}  // namespace

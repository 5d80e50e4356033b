#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "bzip/BzipTestSupport.h"
#include "session/bzip/Block.h"
#include "session/bzip/Crc.h"

namespace {
using namespace BzipTest;
namespace fs = std::filesystem;

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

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
  const std::vector<std::string> inputs = {"", "a", "hello", std::string(4, 'x'),
                                           std::string(5, 'x'), std::string(259, 'q'),
                                           std::string(1000, '\0'), RandomBytes(5000, 1)};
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

// Our bzip2 decoder on Windows, against files that libbz2 made at build time
// on Linux (Windows has no libbz2 to compare with while the tests run).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "bzip/Parallel.h"

namespace {

std::string Read(const std::string& name) {
  // Binary mode matters here: a text stream on Windows would turn CR LF into LF and stop at a
  // Ctrl-Z byte. A file that cannot be opened gives an empty string.
  std::ifstream in(std::string(BZIP_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

class Collect final : public bzip::OutputSink {
 public:
  bool Output(const uint8_t* data, size_t size) override {
    out.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
  bool StreamDone() override {
    ++streams;
    return true;
  }
  std::string out;
  int streams = 0;
};

// The body fed in pieces of `piece` bytes; the first code that is not kOk, or kOk.
int Decode(bzip::ParallelDecoder& decoder, const std::string& body, size_t piece, Collect& sink) {
  // Start comes first, then the pieces in order, then Settle. piece must not be 0 for a non-empty
  // body, or the loop would never advance.
  decoder.Start(&sink, bzip::ParallelDecoder::kAnyStreams);
  for (size_t at = 0; at < body.size(); at += piece) {
    const auto r = decoder.Feed(reinterpret_cast<const uint8_t*>(body.data()) + at,
                                std::min(piece, body.size() - at));
    if (r.code != bzip::ParallelDecoder::kOk) return r.code;
  }
  // An error that no Feed call returned can still come out here, so this code decides the result.
  return decoder.Settle().code;
}

TEST(BzipWindows, DecodesWhatLibbz2MadeInAnyPiecesWithAnyWorkers) {
  const std::string plain = Read("plain.raw");
  const std::string body = Read("plain.bz2");
  ASSERT_GT(plain.size(), 300000u);
  for (unsigned workers : {1u, 3u}) {
    for (size_t piece : {size_t{1000}, size_t{7919}, body.size()}) {
      bzip::ParallelDecoder decoder(workers);
      Collect sink;
      EXPECT_EQ(Decode(decoder, body, piece, sink), bzip::ParallelDecoder::kOk)
          << workers << " " << piece;
      EXPECT_TRUE(decoder.Idle());
      // plain.bz2 holds two streams, so the decoder must go on past the first end marker and join
      // both outputs.
      EXPECT_EQ(sink.streams, 2);
      EXPECT_TRUE(sink.out == plain)
          << workers << " " << piece << ": " << sink.out.size() << " bytes";
    }
  }
}

TEST(BzipWindows, RefusesDamagedDataAndABadStart) {
  const struct {
    const char* name;
    std::string body;
    int code;
  } cases[] = {
      {"damaged block", Read("damaged.bz2"), bzip::ParallelDecoder::kDataError},
      {"no bzip2 header", "<html>503 Service Unavailable</html>",
       bzip::ParallelDecoder::kMagicError},
  };
  for (const auto& c : cases) {
    bzip::ParallelDecoder decoder(2);
    Collect sink;
    EXPECT_EQ(Decode(decoder, c.body, 4096, sink), c.code) << c.name;
    // On an error from Feed, Decode returns without Settle. Abort is called while sink still
    // exists, since sink is declared after the decoder and destroyed before it.
    decoder.Abort();
  }
}

}  // namespace

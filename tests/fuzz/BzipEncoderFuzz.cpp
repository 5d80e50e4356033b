// Differential fuzz target for our bzip2 encoder: whatever it writes must
// decode to the input through libbz2 and through our own decoder.
// Input: a plan byte (level and how the input is fed), two bytes of length,
// then the body. The body is repeated up to that length, so small inputs still
// reach block edges and the long repeats that are hardest on the block sort.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "bzip/BzipTestSupport.h"
#include "bzip/Encoder.h"

using Fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int level = data[0] % 9 + 1;
  const bool inPieces = (data[0] / 9) % 2 == 1;
  const size_t want = (size_t{data[1]} << 8 | data[2]) * 2;  // up to 128 KB
  std::string input(reinterpret_cast<const char*>(data) + 3, size - 3);
  if (!input.empty()) {
    while (input.size() < want) input.append(input, 0, std::min(input.size(), want - input.size()));
  }

  static bzip::BlockEncoder* encoders[10] = {};
  if (encoders[level] == nullptr) encoders[level] = new bzip::BlockEncoder(level);
  bzip::BlockEncoder& encoder = *encoders[level];
  std::string stream;
  const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
  if (!inPieces) {
    std::vector<uint8_t> out;
    Check(bzip::EncodeStream(encoder, bytes, input.size(), out), "the encoder failed");
    stream.assign(out.begin(), out.end());
  } else {
    // Pieces as publish cuts a big file, joined behind one header.
    bzip::BitWriter writer;
    bzip::WriteStreamHeader(writer, level);
    uint32_t combined = 0;
    // At most about eight pieces, so an input stays quick.
    const size_t piece = input.size() / 8 + size % 1000 + 1;
    for (size_t at = 0; at < input.size(); at += piece) {
      bzip::EncodedBlocks blocks;
      Check(bzip::EncodeBlocks(encoder, bytes + at, std::min(piece, input.size() - at), blocks),
            "the encoder failed");
      for (const auto& b : blocks.blocks) {
        writer.Append(blocks.bytes.data(), b.startBit, b.endBit);
        combined = bzip::CombineCrc(combined, b.crc);
      }
    }
    bzip::WriteStreamEnd(writer, combined);
    stream.assign(writer.Bytes().begin(), writer.Bytes().end());
  }

  const BzipTest::Verdict ref = BzipTest::Reference(stream);
  Check(ref.kind == BzipTest::Verdict::Kind::kOk, "libbz2 refuses the stream");
  Check(ref.out == input, "libbz2 decodes other bytes");
  static bzip::ParallelDecoder decoder(2);
  const BzipTest::Verdict ours = BzipTest::Ours(decoder, stream, {stream.size() / 2});
  Check(ours.kind == BzipTest::Verdict::Kind::kOk, "our decoder refuses the stream");
  Check(ours.out == input, "our decoder decodes other bytes");
  return 0;
}

// The delta index reader over arbitrary bytes: it refuses with a reason, or
// what it accepts writes back to the same bytes and tiles the file and the
// .bz2 without gaps.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "formats/DeltaIndex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = Fuzz::AsText(data, size);
  const Result<DeltaIndex::Index> read = DeltaIndex::Read(bytes);
  if (!read) {
    Fuzz::Check(!read.message().empty(), "index refused without a reason");
    return 0;
  }
  Fuzz::Check(DeltaIndex::Write(*read) == bytes, "index written back differs");
  uint64_t raw = 0;
  uint64_t bit = 32;
  for (const DeltaIndex::Chunk& c : read->chunks) {
    Fuzz::Check(c.startBit == bit, "chunks leave a gap in the .bz2");
    Fuzz::Check(c.rawLength > 0 && c.rawLength <= read->max, "chunk length out of bounds");
    raw += c.rawLength;
    bit += c.bitLength;
  }
  Fuzz::Check(raw == read->rawSize, "chunks do not make up the file");
  Fuzz::Check(bit <= read->bz2Size * 8, "chunks run past the .bz2");
  return 0;
}

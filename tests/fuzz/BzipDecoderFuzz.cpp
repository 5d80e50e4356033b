// Differential fuzz target: our block-parallel bzip2 decoder against libbz2.
// Input: one byte choosing where to cut the rest into chunks, then the body
// (bzip2 streams back to back, as a download response carries them). Both
// decoders must give the same bytes or both refuse; the only refusals of ours
// that libbz2 may accept are the ones the decoder names as unsupported.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "bzip/BzipTestSupport.h"

using Fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t plan = data[0];
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Cut points: none, every byte, or a stride taken from the plan byte.
  std::vector<size_t> cuts;
  if (plan != 0) {
    const size_t stride = plan == 1 ? 1 : plan % 97 + 1;
    for (size_t at = stride; at < body.size(); at += stride) cuts.push_back(at);
  }
  const BzipTest::Verdict ref = BzipTest::Reference(body, BzipTest::kFuzzOutputCap);
  if (ref.code == BzipTest::kTooLarge) return 0;
  static bzip::ParallelDecoder decoder(2);
  BzipTest::CollectSink sink(BzipTest::kFuzzOutputCap);
  const BzipTest::Verdict ours = BzipTest::Ours(decoder, body, cuts, &sink);
  if (sink.overflowed) return 0;
  if (ref.kind == BzipTest::Verdict::Kind::kOk && ours.kind != BzipTest::Verdict::Kind::kOk) {
    Check(decoder.RefusedUnsupported(), "libbz2 decodes a stream ours refuses");
    return 0;
  }
  Check(ref.kind == ours.kind, "the verdicts differ");
  Check(ref.kind != BzipTest::Verdict::Kind::kOk || ref.out == ours.out,
        "the decoded bytes differ");
  return 0;
}

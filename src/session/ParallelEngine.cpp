/*
 * Adapts the block-parallel bzip2 decoder to the Decompressor interface. Start or ResumeAt points
 * the relay at the caller's output and sets running_. Feed and Settle then pass the decoder's
 * results through Judge, which turns them into steps, until Stop aborts the decoder.
 */
#include "session/ParallelEngine.h"

// The relay keeps out as a bare pointer, so it must stay valid while decoded output can still
// arrive.
Decompressor::Step ParallelEngine::Start(Output* out, uint64_t streams) {
  relay_.out = out;
  decoder_.Start(&relay_, streams);
  running_ = true;
  return {};
}

Decompressor::Step ParallelEngine::Restart(uint64_t streams) {
  // The broken-off stream's bytes, cut or being decoded, go: a stream start is
  // expected again, as the next answer brings.
  if (running_) decoder_.Start(&relay_, streams);
  return {};
}

void ParallelEngine::ResumeAt(Output* out, uint64_t streams, const bzip::Checkpoint& at) {
  Start(out, streams);
  decoder_.ResumeAt(at);
}

Decompressor::Step ParallelEngine::Feed(const char* data, size_t size) {
  if (!running_) {
    // Bytes with no stream expected.
    return {Outcome::kDamaged, 0, bzip::ParallelDecoder::kTrailingError, std::string(data, size)};
  }
  return Judge(decoder_.Feed(reinterpret_cast<const uint8_t*>(data), size));
}

Decompressor::Step ParallelEngine::Settle() {
  if (!running_) return {};
  return Judge(decoder_.Settle());
}

// A second Stop does nothing. After a stop, Feed reports bytes as trailing damage and Settle
// returns a default step.
void ParallelEngine::Stop() {
  if (!running_) return;
  decoder_.Abort();
  running_ = false;
}

uint64_t ParallelEngine::StreamBytesIn() const { return running_ ? decoder_.StreamBytesIn() : 0; }

Decompressor::Step ParallelEngine::Judge(const bzip::ParallelDecoder::Result& r) const {
  switch (r.code) {
    case bzip::ParallelDecoder::kOk:
      return {};
    case bzip::ParallelDecoder::kMagicError:
      return {Outcome::kNoStreamStart, r.used};
    case bzip::ParallelDecoder::kSinkStopped:
      return {Outcome::kOutputStopped};
    default:
      return {Outcome::kDamaged, 0, r.code, decoder_.FailureBytes()};
  }
}

#include "bzip/Parallel.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace bzip {
namespace {

// Each worker holds two tables of four bytes per byte of the largest block
// (7.2 MB at -9) and lets up to 2 MiB of compressed input queue for it. Four
// workers keep the decoder's memory near 45 MB with the output limit, so the
// launcher stays under 64 MB on machines with many logical processors;
// QUARNEL_DECODE_WORKERS asks for more.
constexpr unsigned kMaxDefaultWorkers = 4;

unsigned DefaultWorkers() {
  if (const char* env = std::getenv("QUARNEL_DECODE_WORKERS")) {
    const long n = std::strtol(env, nullptr, 10);
    if (n > 0 && n <= 256) return static_cast<unsigned>(n);
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return std::clamp(hw, 1u, kMaxDefaultWorkers);
}

}  // namespace

ParallelDecoder::ParallelDecoder(unsigned workers)
    : pool_(workers == 0 ? DefaultWorkers() : workers), finder_([this](const ItemPtr& item) {
        order_.Append(item);
        if (item->kind == StreamItem::Kind::kBlock) pool_.Submit(item);
      }) {}

ParallelDecoder::~ParallelDecoder() { Abort(); }

void ParallelDecoder::Start(OutputSink* sink, uint64_t streams) {
  Abort();
  pool_.Start();
  finder_.Start(streams);
  order_.Start(sink);
  failureBytes_.clear();
  unsupported_ = false;
}

void ParallelDecoder::ResumeAt(const Checkpoint& at) {
  finder_.ResumeAt(at);
  order_.ResumeAt(at);
}

uint64_t ParallelDecoder::StreamBytesIn() const {
  // In the header pendingBase_ is 0 and the finder holds what came of it.
  if (order_.Stream() == finder_.Stream()) return finder_.PendingEnd();
  return order_.DeliveredBytes();
}

ParallelDecoder::Result ParallelDecoder::Feed(const uint8_t* data, size_t size) {
  if (finder_.Failed()) return {failedCode_, 0};
  finder_.Add(data, size);
  Result r = Pump(false);
  finder_.EndChunk();
  if (r.code == kOk) r.used = size;
  return r;
}

ParallelDecoder::Result ParallelDecoder::Settle() {
  finder_.EndChunk();
  if (finder_.Failed()) return {failedCode_, 0};
  return Pump(true);
}

void ParallelDecoder::Abort() {
  order_.Clear();
  finder_.Abort();
  failedCode_ = kDataError;
}

bool ParallelDecoder::Ended(Reorderer::Event event, Result& result) {
  using Kind = Reorderer::Event::Kind;
  switch (event.kind) {
    case Kind::kIdle:
      return false;
    case Kind::kHandBack:
      finder_.TakeBack(*event.item);
      return false;
    case Kind::kEndConfirmed:
      finder_.EndConfirmed();
      return false;
    case Kind::kMagicError:
      // The next transfer may bring the stream again.
      finder_.ExpectHeader();
      result = {kMagicError, event.used};
      return true;
    case Kind::kFailed:
      failureBytes_ = event.atChunk ? finder_.ChunkText() : std::move(event.bytesNear);
      unsupported_ = event.unsupported;
      failedCode_ = event.code;
      finder_.Fail();
      result = {event.code, 0};
      return true;
    case Kind::kSinkStopped:
      result = {kSinkStopped, 0};
      return true;
  }
  return false;
}

ParallelDecoder::Result ParallelDecoder::Pump(bool settle) {
  const size_t compressedLimit = std::max<size_t>(4u << 20, size_t{2u << 20} * Workers());
  Result result;
  while (true) {
    finder_.Find();
    const bool mustWait = settle || finder_.MustWait();
    Reorderer::Event event =
        order_.Deliver(mustWait ? Reorderer::Wait::kAll : Reorderer::Wait::kNone);
    const bool finderWoke = event.kind == Reorderer::Event::Kind::kHandBack ||
                            event.kind == Reorderer::Event::Kind::kEndConfirmed;
    if (Ended(std::move(event), result)) return result;
    if (finderWoke) continue;
    if (order_.CompressedInFlight() > compressedLimit) {
      if (Ended(order_.Deliver(Reorderer::Wait::kOne), result)) return result;
      continue;
    }
    return {};
  }
}

}  // namespace bzip

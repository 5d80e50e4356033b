/*
 * Decodes bzip2 through libbz2, one stream at a time, from input and into output that the caller
 * owns. Init opens a stream, SetInput points at a chunk and Step decodes from it. After a stream
 * ends, another Init goes on with the chunk's unread bytes.
 */
#include "session/Bz2Stream.h"

#include <bzlib.h>

static_assert(Bz2Result::kOk == BZ_OK && Bz2Result::kStreamEnd == BZ_STREAM_END &&
              Bz2Result::kParamError == BZ_PARAM_ERROR &&
              Bz2Result::kDataErrorMagic == BZ_DATA_ERROR_MAGIC &&
              Bz2Result::kConfigError == BZ_CONFIG_ERROR);

struct Bz2Stream::State {
  bz_stream strm{};
};

bool Bz2Stream::Available() { return true; }

Bz2Stream::Bz2Stream() : state_(std::make_unique<State>()) {}

Bz2Stream::~Bz2Stream() { End(); }

int Bz2Stream::Init() {
  End();
  bz_stream& strm = state_->strm;
  // The input left in the chunk carries over to the next stream.
  char* next = strm.next_in;
  const unsigned int left = strm.avail_in;
  // Null allocator fields make libbz2 use malloc and free.
  strm = bz_stream{};
  const int r = BZ2_bzDecompressInit(&strm, 0, 0);
  strm.next_in = next;
  strm.avail_in = left;
  // After a failed init there is nothing to release, so End must skip the library call.
  active_ = r == BZ_OK;
  return r;
}

void Bz2Stream::End() {
  if (active_) BZ2_bzDecompressEnd(&state_->strm);
  active_ = false;
}

void Bz2Stream::SetInput(const char* data, size_t size) {
  // The bytes are not copied: the chunk must outlive the steps that read it.
  state_->strm.next_in = const_cast<char*>(data);
  state_->strm.avail_in = static_cast<unsigned int>(size);
}

size_t Bz2Stream::InputLeft() const { return state_->strm.avail_in; }

int Bz2Stream::Step(char* out, size_t capacity, size_t& produced) {
  bz_stream& strm = state_->strm;
  strm.next_out = out;
  strm.avail_out = static_cast<unsigned int>(capacity);
  const int r = BZ2_bzDecompress(&strm);
  produced = capacity - strm.avail_out;
  return r;
}

uint64_t Bz2Stream::TotalIn() const {
  const bz_stream& strm = state_->strm;
  // libbz2 counts in two 32-bit halves, restarted by each Init: high 1 and low 5 give 4294967301.
  return (static_cast<uint64_t>(strm.total_in_hi32) << 32) | strm.total_in_lo32;
}

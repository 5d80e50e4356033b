#include "session/Libbz2Engine.h"

#include <string>

Decompressor::Step Libbz2Engine::Start(Output* out, uint64_t streams) {
  out_ = out;
  streamsLeft_ = streams;
  if (bz_.Init() != Bz2Result::kOk) return {Outcome::kCannotStart};
  return {};
}

Decompressor::Step Libbz2Engine::Restart(uint64_t streams) {
  streamsLeft_ = streams;
  if (!bz_.Active()) return {};
  if (bz_.Init() != Bz2Result::kOk) return {Outcome::kCannotStart};
  return {};
}

Decompressor::Step Libbz2Engine::Damaged(int code, const char* data, size_t size) {
  // The box shows the received bytes: often the server's own error text.
  return {Outcome::kDamaged, 0, code, std::string(data, size)};
}

Decompressor::Step Libbz2Engine::EndOfStream() {
  bz_.End();
  if (streamsLeft_ > 0) --streamsLeft_;
  if (!out_->StreamDone()) return {Outcome::kOutputStopped};
  // Past the last expected stream nothing runs: more bytes are refused.
  if (streamsLeft_ > 0 && bz_.Init() != Bz2Result::kOk) return {Outcome::kCannotStart};
  return {};
}

Decompressor::Step Libbz2Engine::Feed(const char* data, size_t size) {
  // Bytes after the last expected stream (or with no stream running).
  if (!bz_.Active()) return Damaged(Bz2Result::kParamError, data, size);
  bz_.SetInput(data, size);
  while (true) {
    if (!bz_.Active()) {
      if (bz_.InputLeft() == 0) break;
      return Damaged(Bz2Result::kParamError, data, size);
    }
    const size_t leftBefore = bz_.InputLeft();
    size_t produced = 0;
    const int r = bz_.Step(buffer_.data(), buffer_.size(), produced);
    if (r == Bz2Result::kOk || r == Bz2Result::kStreamEnd) {
      if (produced > 0 && !out_->Bytes(buffer_.data(), produced)) return {Outcome::kOutputStopped};
      if (r == Bz2Result::kStreamEnd) {
        const Step next = EndOfStream();
        if (next.outcome != Outcome::kGoesOn) return next;
        continue;
      }
      // A full buffer may leave decoded bytes inside the stream: drain them
      // even when the input is used up, or a stream ending here never closes.
      if (bz_.InputLeft() == 0 && produced < buffer_.size()) break;
      continue;
    }
    if (r == Bz2Result::kDataErrorMagic) {
      // Not a bzip2 signature where a stream must begin (an error page): the
      // stream starts again, and a later try may bring it.
      bz_.End();
      if (bz_.Init() != Bz2Result::kOk) return {Outcome::kCannotRestart};
      return {Outcome::kNoStreamStart, size - leftBefore};
    }
    return Damaged(r, data, size);
  }
  return {};
}

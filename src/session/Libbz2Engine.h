#pragma once
// libbz2 as the stream decoder's engine (Bz2Stream), one step at a time: the
// reference ours is tested against. It tells no place inside a stream to go on
// from, so it is not resumable. Builds without libbz2 never make one.
#include <vector>

#include "session/Bz2Stream.h"
#include "session/Decompressor.h"

class Libbz2Engine final : public Decompressor {
 public:
  static constexpr size_t kBufferSize = 65536;

  DecoderEngine Engine() const override { return DecoderEngine::kLibbz2; }
  bool Resumable() const override { return false; }
  Step Start(Output* out, uint64_t streams) override;
  Step Restart(uint64_t streams) override;
  void ResumeAt(Output* /*out*/, uint64_t /*streams*/, const bzip::Checkpoint& /*at*/) override {}
  Step Feed(const char* data, size_t size) override;
  Step Settle() override { return {}; }
  void Stop() override { bz_.End(); }
  uint64_t StreamBytesIn() const override { return bz_.Active() ? bz_.TotalIn() : 0; }

 private:
  // A stream ended: it is handed over, and the next one started if one is expected.
  Step EndOfStream();
  static Step Damaged(int code, const char* data, size_t size);

  Bz2Stream bz_;
  Output* out_ = nullptr;
  uint64_t streamsLeft_ = 0;
  std::vector<char> buffer_ = std::vector<char>(kBufferSize);
};

#pragma once
// Our own block-parallel bzip2 decoder (bzip/Parallel.h) as the stream
// decoder's engine: it can go on inside a stream after a whole block.
#include "bzip/Parallel.h"
#include "session/Decompressor.h"

class ParallelEngine final : public Decompressor {
 public:
  DecoderEngine Engine() const override { return DecoderEngine::kParallel; }
  bool Resumable() const override { return true; }
  Step Start(Output* out, uint64_t streams) override;
  Step Restart(uint64_t streams) override;
  void ResumeAt(Output* out, uint64_t streams, const bzip::Checkpoint& at) override;
  Step Feed(const char* data, size_t size) override;
  Step Settle() override;
  void Stop() override;
  uint64_t StreamBytesIn() const override;

 private:
  // Hands the decoder's output on to the stream decoder.
  class Relay final : public bzip::OutputSink {
   public:
    Decompressor::Output* out = nullptr;
    bool Output(const uint8_t* data, size_t size) override {
      return out->Bytes(reinterpret_cast<const char*>(data), size);
    }
    void BlockDone(const bzip::Checkpoint& next) override { out->BlockDone(next); }
    bool StreamDone() override { return out->StreamDone(); }
  };
  Step Judge(const bzip::ParallelDecoder::Result& r) const;

  bzip::ParallelDecoder decoder_;
  Relay relay_;
  bool running_ = false;
};

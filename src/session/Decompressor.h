#pragma once
// The bzip2 stage of the stream decoder: one interface, with two engines
// behind it. Ours (ParallelEngine) finds and decodes blocks in a pool and can
// go on inside a stream after a whole block; libbz2 (Libbz2Engine) decodes one
// step at a time and is the reference, where the build has it (not on Windows).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bzip/OutputSink.h"

enum class DecoderEngine { kParallel, kLibbz2 };

class Decompressor {
 public:
  // Where the decoded bytes go, on the thread that feeds.
  class Output {
   public:
    virtual ~Output() = default;
    // Decoded bytes of the current stream; false stops decoding.
    virtual bool Bytes(const char* data, size_t size) = 0;
    // A whole block of the current stream went to Bytes; `next` is where the
    // stream can be continued (resumable engines only).
    virtual void BlockDone(const bzip::Checkpoint& /*next*/) {}
    // The current stream ended whole; false stops decoding.
    virtual bool StreamDone() = 0;
  };

  // How a step ended.
  enum class Outcome {
    kGoesOn,
    kNoStreamStart,  // no bzip2 signature where a stream must begin
    kDamaged,        // damaged data, or bytes after the last expected stream
    kOutputStopped,  // Output returned false
    kCannotStart,    // the next stream's decoding could not be started
    kCannotRestart,  // decoding could not be started again after kNoStreamStart
  };
  struct Step {
    Outcome outcome = Outcome::kGoesOn;
    size_t used = 0;  // kNoStreamStart: bytes of the chunk before the stream that should have begun
    int code = 0;     // kDamaged: libbz2's number for it
    std::string bytesNear;  // kDamaged: the bytes near the damage (often a server's own error text)
  };

  // The engine for `engine` as far as this build has it (ours otherwise).
  static std::unique_ptr<Decompressor> Make(DecoderEngine engine);
  // The engine a QUARNEL_DECODER value (or none) asks for, as far as this
  // build has it; `note` receives why the asked one is not used, if it is not.
  static DecoderEngine EngineFor(const char* setting, std::string& note);
  // The same for this process's QUARNEL_DECODER (the note said once on stderr).
  static DecoderEngine EngineFromEnvironment();
  // The engines this build has, ours first.
  static std::vector<DecoderEngine> Engines();

  virtual ~Decompressor() = default;
  virtual DecoderEngine Engine() const = 0;
  // Whether a stream can be continued after a whole block (ResumeAt).
  virtual bool Resumable() const = 0;

  // `streams` streams back to back from the next byte fed on.
  virtual Step Start(Output* out, uint64_t streams) = 0;
  // The stream in progress comes again from its first byte, and `streams`
  // are expected from there; nothing when decoding was not started.
  virtual Step Restart(uint64_t streams) = 0;
  // The next bytes continue a stream after a whole block (Resumable only).
  virtual void ResumeAt(Output* out, uint64_t streams, const bzip::Checkpoint& at) = 0;
  virtual Step Feed(const char* data, size_t size) = 0;
  // After a transfer: the bytes fed so far are decoded and handed out.
  virtual Step Settle() = 0;
  // Drops everything in flight; Start must follow.
  virtual void Stop() = 0;
  // Compressed bytes of the stream in progress taken so far.
  virtual uint64_t StreamBytesIn() const = 0;
};

#pragma once
// The download stream decoder, a chain of stages: response bytes -> a
// Decompressor (ours, or libbz2) -> the entry's digests (EntryDigests: MD5,
// and SHA-256 for an entry of a signed manifest) -> a FileSink that writes
// under a temporary name beside the target and renames it over the target only
// when the stream ended and the digest matched. Its state runs across chunks,
// transfers and batches; a big entry keeps its whole blocks for a later start
// (ResumeBook). It shows nothing itself: a step that stops says why, with the
// box the session shows.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/DecodeFailure.h"
#include "session/Decompressor.h"
#include "session/EntryDigests.h"
#include "session/FileSink.h"
#include "session/ResumeBook.h"
#include "session/WorkList.h"

// What the decoder tells its session while it moves through the entries.
class DecoderListener {
 public:
  virtual ~DecoderListener() = default;
  // A later entry's file was opened (not the first of the phase).
  virtual void EntryOpened(const File& entry) = 0;
  // An entry's stream ended but its digest did not match: nothing was
  // installed, the transfer goes on; `box` is what the player is shown.
  virtual void EntryMismatched(const File& entry, const DecoderBox& box) = 0;
  // A whole block of entry's stream went through the digest and into its file;
  // `next` is where the stream can be continued (our own decoder only).
  virtual void BlockDone(const File& /*entry*/, const bzip::Checkpoint& /*next*/) {}
};

class StreamDecoder : private Decompressor::Output {
 public:
  // Our block-parallel decoder, or libbz2 one step at a time (the reference,
  // chosen with QUARNEL_DECODER=libbz2 where the build has it).
  using Engine = DecoderEngine;
  static Engine EngineFromEnvironment() { return Decompressor::EngineFromEnvironment(); }
  static Engine EngineFor(const char* setting, std::string& note) {
    return Decompressor::EngineFor(setting, note);
  }
  static std::vector<Engine> Engines() { return Decompressor::Engines(); }

  StreamDecoder();
  ~StreamDecoder() override;
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;
  // An engine the build lacks leaves ours in use.
  void SetEngine(Engine engine);
  Engine GetEngine() const { return engine_->Engine(); }

  struct FeedResult {
    bool ok;              // false: stop the transfer
    size_t used;          // bytes of the chunk used before a stop
    DecodeResult result;  // why it stopped, with the box to show
  };

  // Starts a phase over list at index current; files land below root.
  void Begin(WorkList* list, size_t current, std::filesystem::path root, DecoderListener* listener);
  // The first entry of the phase is written to this path instead of its own.
  void SetFirstOutput(std::optional<std::filesystem::path> output) {
    firstOutput_ = std::move(output);
  }
  // Entries with this path are created executable (the game program).
  void SetExecutablePath(Text path) { executablePath_ = std::move(path); }

  // First chunk of a phase: opens the file of current and starts digest and
  // stream.
  DecodeResult OpenFirst();
  FeedResult Feed(const char* data, size_t size);
  // After a transfer ended: waits for the blocks still being decoded and
  // writes them out.
  DecodeResult Settle();
  // Drops the file in progress (a failed phase never installs it). kKeep
  // leaves its whole blocks and their record for a later Range request, when
  // it has any; the file is never installed either way.
  enum class Part { kDrop, kKeep };
  void Abort(Part part = Part::kDrop);
  // Starts the entry at current again, for a transfer that is tried again
  // after it broke off inside that entry's stream: from its first byte, or
  // from its kept whole blocks when it is resumable (see KeptFrom).
  DecodeResult RestartCurrent();

  // Big files fetched one by one can go on where an earlier attempt stopped:
  // while this is on, an entry over WorkListOps::kBigEntrySize keeps its whole
  // blocks under its temporary name with a record beside them (our own decoder
  // only; with libbz2 such an entry always starts from zero). Begin turns it off.
  void SetResumable(bool on) { book_.SetResumable(on); }
  // The byte of the compressed stream the current entry's kept blocks end in,
  // when it has kept blocks that were hashed again and match their record.
  std::optional<uint64_t> KeptFrom() const;
  // The server sends the stream from KeptFrom on: decoding goes on there.
  void ContinueKept();
  // Anything else came: the kept blocks go and the entry starts from zero.
  DecodeResult DropKept();
  bool HasOpenFile() const { return sink_.IsOpen(); }

  size_t Current() const { return current_; }
  // Why decoding stopped the last transfer (kNone: it did not). Each chunk
  // gets its own verdict, and Settle keeps it, so a transfer stopped at a
  // wrong stream start is still judged as one after the pool settled.
  DecodeStop LastStop() const { return lastStop_; }
  uint64_t StreamBytesIn() const { return engine_->StreamBytesIn(); }
  int Mismatches() const { return mismatches_; }
  bool AtSentinel() const;

 private:
  DecodeResult OpenCurrent(const std::filesystem::path& output, bool mayResume = true);
  std::filesystem::path OutputOfCurrent() const;
  DecodeResult StartDigests();
  // What the engine's (re)start came to.
  static DecodeResult Started(const Decompressor::Step& step);
  FeedResult Judge(const Decompressor::Step& step, size_t size);
  uint64_t StreamsLeft() const;
  // The decompressor's output.
  bool Bytes(const char* data, size_t size) override;
  void BlockDone(const bzip::Checkpoint& next) override;
  bool StreamDone() override;

  WorkList* list_ = nullptr;
  size_t first_ = 0;
  size_t current_ = 0;
  std::filesystem::path root_;
  DecoderListener* listener_ = nullptr;
  std::optional<std::filesystem::path> firstOutput_;
  Text executablePath_;
  std::unique_ptr<Decompressor> engine_;
  EntryDigests digests_;
  FileSink sink_;
  ResumeBook book_;
  DecodeResult failure_;  // why the output side stopped the engine
  DecodeStop lastStop_ = DecodeStop::kNone;
  int mismatches_ = 0;
};

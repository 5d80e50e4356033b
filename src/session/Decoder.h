#pragma once
// The download stream decoder: response bytes -> bzip2 decoding -> MD5 (and,
// for an entry of a signed manifest, SHA-256) of every output byte -> a file sink that writes under
// a temporary name beside the target and renames it over the target only when the stream ended and
// the digest matched. Its state runs across chunks, transfers and batches.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bzip/Parallel.h"
#include "platform/Digest.h"
#include "platform/FileHandle.h"
#include "session/Bz2Stream.h"
#include "session/Md5.h"
#include "session/Resume.h"
#include "session/WorkList.h"

// The digests of one entry's decoded bytes, all taken on the same pass: MD5
// always, SHA-256 when the entry carries one.
class EntryDigests {
 public:
  bool Start(const File& entry);
  bool Update(const char* data, size_t size);
  // Whether every digest the entry carries matches.
  bool Matches(const File& entry);
  // The MD5 of the bytes so far.
  bool PeekMd5(Digest& out) const { return md5_.Peek(out); }
  // Takes up kept bytes: MD5 and the step that hands them to the other digest.
  Md5& Md5Context() { return md5_; }
  bool UpdateOthers(const char* data, size_t size) {
    return !withSha256_ || sha256_.Update(data, size);
  }

 private:
  Md5 md5_;
  DigestContext sha256_{DigestKind::Sha256};
  bool withSha256_ = false;
};

// Writes one file under a temporary name in the target's folder; Commit renames
// it over the target, Abort (and the destructor) removes it. A file may be
// bounded: a write that would take it past its bound fails and writes nothing,
// whatever decoder feeds the sink.
class FileSink {
 public:
  FileSink() = default;
  ~FileSink() { Abort(); }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // False with errno set when the temporary file cannot be created.
  // limit: the most bytes the file may hold; -1 for no bound.
  bool Open(const std::filesystem::path& target, bool executable, int64_t limit = -1);
  // Goes on writing the temporary file an earlier attempt left, which holds
  // `kept` bytes already.
  bool OpenKept(const std::filesystem::path& target, int64_t limit, uint64_t kept);
  // False with errno set when the write fails; Overran() tells a write refused
  // by the bound.
  bool Write(const char* data, size_t size);
  bool Overran() const { return overran_; }
  int64_t Limit() const { return limit_; }
  bool Commit();
  void Abort();
  // Closes the temporary file and leaves it for a later attempt to go on with.
  void Keep();
  bool IsOpen() const { return file_.IsOpen(); }
  uint64_t Written() const { return written_; }
  static std::filesystem::path TemporaryFor(const std::filesystem::path& target);

 private:
  FileHandle file_;
  int64_t limit_ = -1;
  uint64_t written_ = 0;
  bool overran_ = false;
  std::filesystem::path target_;
  std::filesystem::path temp_;
};

// What the decoder tells its session while it moves through the entries.
class DecoderListener {
 public:
  virtual ~DecoderListener() = default;
  // A later entry's file was opened (not the first of the phase).
  virtual void EntryOpened(const File& entry) = 0;
  // A whole block of entry's stream went through the digest and into its file;
  // `next` is where the stream can be continued (our own decoder only).
  virtual void BlockDone(const File& /*entry*/, const bzip::Checkpoint& /*next*/) {}
};

class StreamDecoder : private bzip::OutputSink {
 public:
  static constexpr size_t kBufferSize = 65536;

  // Our block-parallel decoder, or libbz2 one step at a time (the reference,
  // chosen with QUARNEL_DECODER=libbz2 where the build has it).
  enum class Engine { kParallel, kLibbz2 };
  static Engine EngineFromEnvironment();
  // The engine a QUARNEL_DECODER value (or none) asks for, as far as this
  // build has it; `note` receives why the asked one is not used, if it is not.
  static Engine EngineFor(const char* setting, std::string& note);
  // The engines this build has, ours first.
  static std::vector<Engine> Engines();

  StreamDecoder();
  ~StreamDecoder() override;
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;
  // An engine the build lacks leaves ours in use.
  void SetEngine(Engine engine);
  Engine GetEngine() const { return engine_; }

  struct FeedResult {
    bool ok;      // false: stop the transfer
    size_t used;  // bytes of the chunk used before a stop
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
  // stream. Shows a box and returns false when that fails.
  bool OpenFirst();
  FeedResult Feed(const char* data, size_t size);
  // After a transfer ended: waits for the blocks still being decoded and
  // writes them out. False when that failed (a box was shown, as by Feed).
  bool Settle();
  // Drops the file in progress (a failed phase never installs it). kKeep
  // leaves its whole blocks and their record for a later Range request, when
  // it has any; the file is never installed either way.
  enum class Part { kDrop, kKeep };
  void Abort(Part part = Part::kDrop);
  // Starts the entry at current again, for a transfer that is tried again
  // after it broke off inside that entry's stream: from its first byte, or
  // from its kept whole blocks when it is resumable (see KeptFrom).
  // Shows a box and returns false when the file cannot be opened again.
  bool RestartCurrent();

  // Big files fetched one by one can go on where an earlier attempt stopped:
  // while this is on, an entry over WorkListOps::kBigEntrySize keeps its whole
  // blocks under its temporary name with a record beside them (our own decoder
  // only; with libbz2 such an entry always starts from zero). Begin turns it off.
  void SetResumable(bool on) { resumable_ = on; }
  // Opens the entry at current before its request (the first of the phase;
  // later ones are opened when the one before them ends). False: a box was shown.
  bool OpenBeforeRequest();
  // The byte of the compressed stream the current entry's kept blocks end in,
  // when it has kept blocks that were hashed again and match their record.
  std::optional<uint64_t> KeptFrom() const;
  // The server sends the stream from KeptFrom on: decoding goes on there.
  void ContinueKept();
  // Anything else came: the kept blocks go and the entry starts from zero.
  // False when the file cannot be opened again (a box was shown).
  bool DropKept();
  bool HasOpenFile() const { return sink_.IsOpen(); }

  size_t Current() const { return current_; }
  int LastBzResult() const { return lastBzResult_; }
  uint64_t StreamBytesIn() const;
  int Mismatches() const { return mismatches_; }
  bool AtSentinel() const;

 private:
  bool OpenCurrent(const std::filesystem::path& output, bool mayResume = true);
  std::filesystem::path OutputOfCurrent() const;
  bool StartStream();
  bool FinishEntry();
  FeedResult Fail(int code, const char* data, size_t size);
  FeedResult FeedLibbz2(const char* data, size_t size);
  FeedResult Finish(const bzip::ParallelDecoder::Result& r, size_t size);
  bool WriteOut(const char* data, size_t size);
  void RecordBlock(const File& entry, const bzip::Checkpoint& next);
  uint64_t StreamsLeft() const;
  // Output of our decoder.
  bool Output(const uint8_t* data, size_t size) override;
  void BlockDone(const bzip::Checkpoint& next) override;
  bool StreamDone() override;

  WorkList* list_ = nullptr;
  size_t first_ = 0;
  size_t current_ = 0;
  std::filesystem::path root_;
  DecoderListener* listener_ = nullptr;
  std::optional<std::filesystem::path> firstOutput_;
  Text executablePath_;
  Bz2Stream bz_;
  EntryDigests digests_;
  FileSink sink_;
  Engine engine_ = EngineFromEnvironment();
  std::unique_ptr<bzip::ParallelDecoder> parallel_;
  bool resumable_ = false;              // big entries keep their whole blocks
  bool recording_ = false;              // the current entry's blocks are recorded
  bool recorded_ = false;               // a record of the current entry was written
  std::optional<Resume::Record> kept_;  // kept blocks awaiting the server's answer
  std::filesystem::path output_;        // the current entry's file
  bool started_ = false;                // our decoder runs a phase
  bool delivering_ = false;             // inside our decoder's callbacks
  int lastBzResult_ = Bz2Result::kOk;
  int mismatches_ = 0;
  std::vector<char> buffer_ = std::vector<char>(kBufferSize);
};

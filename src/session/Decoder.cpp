#include "session/Decoder.h"

#include <cerrno>
#include <string>
#include <string_view>

#include "session/Paths.h"
#include "session/SessionError.h"

namespace {
Text Ascii(const std::string& text) { return TextCodec::Ascii(text); }

// The box of a file that could not be made, written or installed: its path,
// with the system's error number as the caption.
DecodeResult FileError(const Text& path, int error) {
  return DecodeResult::Stopped(DecodeStop::kFile,
                               DecoderBox{path, Ascii(std::to_string(error)), MsgIcon::None});
}

DecodeResult DecoderError(DecodeStop stop, const char* text) {
  return DecodeResult::Stopped(stop, DecoderBox{Ascii(text), Ascii("Error"), MsgIcon::Error});
}
}  // namespace

StreamDecoder::StreamDecoder()
    : engine_(Decompressor::Make(Decompressor::EngineFromEnvironment())) {}

// A session torn down in the middle of a big file leaves its whole blocks for
// the next start.
StreamDecoder::~StreamDecoder() { Abort(Part::kKeep); }

void StreamDecoder::SetEngine(Engine engine) {
  Abort();
  engine_ = Decompressor::Make(engine);
}

void StreamDecoder::Begin(WorkList* list, size_t current, std::filesystem::path root,
                          DecoderListener* listener) {
  Abort();
  list_ = list;
  first_ = current;
  current_ = current;
  root_ = std::move(root);
  listener_ = listener;
  lastStop_ = DecodeStop::kNone;
  mismatches_ = 0;
  book_.SetResumable(false);
}

bool StreamDecoder::AtSentinel() const {
  return list_ == nullptr || current_ >= list_->size() ||
         WorkListOps::IsSentinel((*list_)[current_]);
}

std::filesystem::path StreamDecoder::OutputOfCurrent() const {
  return current_ == first_ && firstOutput_ ? *firstOutput_
                                            : Paths::Local(root_, (*list_)[current_].path);
}

// Entries from current on that still need their stream (done ones are skipped).
uint64_t StreamDecoder::StreamsLeft() const {
  uint64_t n = 0;
  for (size_t i = current_; i < list_->size(); ++i) {
    const File& f = (*list_)[i];
    if (WorkListOps::IsSentinel(f)) break;
    if (f.size == WorkListOps::kDoneSize && !f.path.empty()) continue;
    ++n;
  }
  return n;
}

DecodeResult StreamDecoder::OpenCurrent(const std::filesystem::path& output, bool mayResume) {
  const File& entry = (*list_)[current_];
  const bool executable = !executablePath_.empty() && entry.path == executablePath_;
  book_.Open(output, entry, engine_->Resumable(), mayResume, digests_);
  if (const std::optional<Resume::Record>& kept = book_.Kept()) {
    if (sink_.OpenKept(output, entry.rawSize, kept->decoded)) {
      book_.KeptTakenUp();
      return {};
    }
    // Kept bytes that cannot be written on: the file starts from zero.
    book_.DropKept();
  }
  if (!sink_.Open(output, executable, entry.rawSize)) return FileError(entry.path, errno);
  return {};
}

DecodeResult StreamDecoder::StartDigests() {
  // Kept bytes were hashed already; the digests go on from them.
  if (!book_.Kept() && !digests_.Start((*list_)[current_])) {
    return DecoderError(DecodeStop::kDigest, "The digest of a download could not be started.");
  }
  return {};
}

DecodeResult StreamDecoder::Started(const Decompressor::Step& step) {
  if (step.outcome == Decompressor::Outcome::kGoesOn) return {};
  return DecoderError(DecodeStop::kDecoder, "The bzip2 decoder could not be started.");
}

DecodeResult StreamDecoder::OpenFirst() {
  Abort();
  // No stream is expected: the bytes are refused.
  if (AtSentinel()) return DecodeResult::Stopped(DecodeStop::kDamaged);
  const File& entry = (*list_)[current_];
  const std::filesystem::path output =
      firstOutput_ ? *firstOutput_ : Paths::Local(root_, entry.path);
  if (DecodeResult opened = OpenCurrent(output); !opened) return opened;
  DecodeResult started = StartDigests();
  if (started) started = Started(engine_->Start(this, StreamsLeft()));
  if (!started) Abort();
  return started;
}

void StreamDecoder::Abort(Part part) {
  if (part == Part::kKeep && book_.Recorded() && sink_.IsOpen()) {
    sink_.Keep();
  } else {
    sink_.Abort();
    book_.Forget();
  }
  book_.Close();
  engine_->Stop();
}

DecodeResult StreamDecoder::RestartCurrent() {
  if (AtSentinel()) return {};
  // A file with bytes written since it was opened (or its kept blocks taken
  // up) starts again: from its whole blocks when they stand recorded (opening
  // takes them up again), else from zero. A file not opened yet is opened by
  // the first chunk as usual.
  if (sink_.IsOpen() && !book_.Kept()) {
    if (book_.Recorded()) sink_.Keep();
    DecodeResult reopened = OpenCurrent(OutputOfCurrent());
    if (reopened) reopened = StartDigests();
    if (!reopened) {
      Abort();
      return reopened;
    }
  }
  // The decompressor expects the stream's start again, as the next answer brings.
  DecodeResult restarted = Started(engine_->Restart(StreamsLeft()));
  if (!restarted) Abort();
  return restarted;
}

std::optional<uint64_t> StreamDecoder::KeptFrom() const {
  if (!book_.Kept()) return std::nullopt;
  return book_.Kept()->ByteOffset();
}

void StreamDecoder::ContinueKept() {
  if (!book_.Kept() || !engine_->Resumable()) return;
  const Resume::Record r = *book_.TakeKept();
  engine_->ResumeAt(this, StreamsLeft(),
                    bzip::Checkpoint{r.bitOffset, r.decoded, r.combinedCrc, r.level});
}

DecodeResult StreamDecoder::DropKept() {
  if (!book_.Kept()) return {};
  sink_.Keep();
  book_.DropKept();
  const std::filesystem::path output = book_.Output();
  DecodeResult reopened = OpenCurrent(output, false);
  if (reopened) reopened = StartDigests();
  if (!reopened) Abort();
  return reopened;
}

StreamDecoder::FeedResult StreamDecoder::Feed(const char* data, size_t size) {
  if (size == 0) return {true, 0, {}};
  lastStop_ = DecodeStop::kNone;
  return Judge(engine_->Feed(data, size), size);
}

DecodeResult StreamDecoder::Settle() { return Judge(engine_->Settle(), 0).result; }

StreamDecoder::FeedResult StreamDecoder::Judge(const Decompressor::Step& step, size_t size) {
  using Outcome = Decompressor::Outcome;
  DecodeResult why;
  switch (step.outcome) {
    case Outcome::kGoesOn:
      return {true, size, {}};
    case Outcome::kNoStreamStart:
      // Not a bzip2 signature where a stream must begin (an error page): the
      // file and digest stay; the caller may retry.
      lastStop_ = DecodeStop::kNoStreamStart;
      return {false, step.used, DecodeResult::Stopped(DecodeStop::kNoStreamStart)};
    case Outcome::kCannotRestart:
      // The session ends on it; its handler drops the file.
      lastStop_ = DecodeStop::kDecoderLost;
      return {false, 0, DecodeResult::Stopped(DecodeStop::kDecoderLost)};
    case Outcome::kOutputStopped:
      // The file side stopped and said why.
      why = std::move(failure_);
      failure_ = {};
      if (why.ok()) why = DecodeResult::Stopped(DecodeStop::kFile);
      break;
    case Outcome::kCannotStart:
      why = Started(step);
      break;
    case Outcome::kDamaged: {
      // The box shows the bytes near the damage: often the server's own error text.
      std::string_view shown = step.bytesNear;
      shown = shown.substr(0, shown.find('\0'));
      why = DecodeResult::Stopped(
          DecodeStop::kDamaged,
          DecoderBox{TextCodec::FromUtf8Lossy(shown),
                     Ascii("BZ_Error: " + std::to_string(step.code)), MsgIcon::None});
      break;
    }
  }
  lastStop_ = why.stop();
  Abort();
  return {false, 0, std::move(why)};
}

bool StreamDecoder::Bytes(const char* data, size_t size) {
  if (!sink_.IsOpen()) {
    failure_ = DecodeResult::Stopped(DecodeStop::kFile);
    return false;
  }
  if (!digests_.Update(data, size)) {
    failure_ = DecodeResult::Stopped(DecodeStop::kDigest);
    return false;
  }
  if (sink_.Write(data, size)) return true;
  const int error = errno;
  const Text& path = (*list_)[current_].path;
  // The part file goes (Judge aborts): its bytes are wrong (overrun) or
  // incomplete (a full disk).
  failure_ = sink_.Overran()
                 ? DecodeResult::Stopped(
                       DecodeStop::kFile,
                       DecoderBox{TextCodec::FromUtf8Lossy(
                                      "The download decodes to more than the " +
                                      std::to_string(sink_.Limit()) +
                                      " bytes the update list gives for it; it was stopped and "
                                      "deleted."),
                                  path, MsgIcon::Error})
                 : FileError(path, error);
  return false;
}

void StreamDecoder::BlockDone(const bzip::Checkpoint& next) {
  if (AtSentinel()) return;
  const File& entry = (*list_)[current_];
  book_.BlockDone(entry, next, sink_.Written(), digests_);
  if (listener_ != nullptr) listener_->BlockDone(entry, next);
}

// The current entry's stream ended: install the file when its digest matches,
// then move to the next entry that still needs its stream.
bool StreamDecoder::StreamDone() {
  const File& entry = (*list_)[current_];
  if (digests_.Matches(entry)) {
    if (!sink_.Commit()) {
      failure_ = FileError(entry.path, errno);
      return false;
    }
  } else {
    // The wrong bytes are never installed; the phase ends as a failure later.
    // Bytes that were kept from an earlier attempt go with them.
    sink_.Abort();
    ++mismatches_;
    if (listener_ != nullptr) {
      listener_->EntryMismatched(entry,
                                 DecoderBox{Ascii(kHashMismatchText), entry.path, MsgIcon::Error});
    }
  }
  book_.Forget();
  ++current_;
  while (current_ < list_->size() && (*list_)[current_].size == WorkListOps::kDoneSize &&
         !(*list_)[current_].path.empty()) {
    ++current_;
  }
  if (AtSentinel()) return true;
  const File& next = (*list_)[current_];
  DecodeResult opened = OpenCurrent(Paths::Local(root_, next.path));
  if (opened) opened = StartDigests();
  if (!opened) {
    failure_ = std::move(opened);
    return false;
  }
  if (listener_ != nullptr) listener_->EntryOpened(next);
  return true;
}

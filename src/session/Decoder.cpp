#include "session/Decoder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>

#include "formats/ReservedNames.h"
#include "platform/MessageBox.h"
#include "session/Paths.h"
#include "session/SessionError.h"

namespace {
Text ErrnoCaption(int error) { return TextCodec::Ascii(std::to_string(error)); }

void ShowFileError(const Text& path, int error) {
  ShowMessage(path, ErrnoCaption(error), MsgIcon::None);
}

// Removes a file the decoder made, if it is there; a file that cannot be
// removed is left (the next attempt replaces or truncates it).
void RemoveIfThere(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}
}  // namespace

std::filesystem::path FileSink::TemporaryFor(const std::filesystem::path& target) {
  return Resume::PartFor(target);
}

bool FileSink::Open(const std::filesystem::path& target, bool executable, int64_t limit) {
  Abort();
  limit_ = limit;
  written_ = 0;
  overran_ = false;
  target_ = target;
  temp_ = TemporaryFor(target);
  RemoveIfThere(temp_);  // a stale one from an interrupted run
  file_ = FileHandle::Create(temp_, executable ? 0777 : 0666);
  if (!file_) return false;
  // A replaced file keeps its permissions (an executable stays executable).
  std::error_code error;
  const std::filesystem::file_status st = std::filesystem::status(target, error);
  if (!error && st.type() == std::filesystem::file_type::regular) {
    mode_t mode = static_cast<mode_t>(st.permissions() & std::filesystem::perms::mask);
    if (executable) mode |= (mode & 0444) >> 2;
    file_.SetMode(mode);
  }
  return true;
}

bool FileSink::OpenKept(const std::filesystem::path& target, int64_t limit, uint64_t kept) {
  Abort();
  limit_ = limit;
  written_ = kept;
  overran_ = false;
  target_ = target;
  temp_ = TemporaryFor(target);
  if (limit >= 0 && kept > static_cast<uint64_t>(limit)) {
    errno = EFBIG;
    return false;
  }
  file_ = FileHandle::OpenAppend(temp_);
  return file_.IsOpen();
}

void FileSink::Keep() { file_.Close(); }

bool FileSink::Write(const char* data, size_t size) {
  if (limit_ >= 0 && size > static_cast<uint64_t>(limit_) - written_) {
    overran_ = true;
    errno = EFBIG;
    return false;
  }
  if (!file_.WriteAll(data, size)) return false;
  written_ += size;
  return true;
}

bool FileSink::Commit() {
  if (!file_) return false;
  return file_.ReplaceByRename(temp_, target_);
}

void FileSink::Abort() {
  if (!file_) return;
  file_.Close();
  RemoveIfThere(temp_);
}

StreamDecoder::Engine StreamDecoder::EngineFor(const char* setting, std::string& note) {
  if (setting == nullptr || std::strcmp(setting, "libbz2") != 0) return Engine::kParallel;
  if (Bz2Stream::Available()) return Engine::kLibbz2;
  note =
      "QUARNEL_DECODER=libbz2: this launcher is built without libbz2; it decodes with its own "
      "decoder";
  return Engine::kParallel;
}

StreamDecoder::Engine StreamDecoder::EngineFromEnvironment() {
  std::string note;
  const Engine engine = EngineFor(std::getenv("QUARNEL_DECODER"), note);
  // Said once, however many decoders a session makes.
  static std::once_flag said;
  if (!note.empty()) std::call_once(said, [&note] { std::fprintf(stderr, "%s\n", note.c_str()); });
  return engine;
}

std::vector<StreamDecoder::Engine> StreamDecoder::Engines() {
  if (Bz2Stream::Available()) return {Engine::kParallel, Engine::kLibbz2};
  return {Engine::kParallel};
}

void StreamDecoder::SetEngine(Engine engine) {
  engine_ = engine == Engine::kLibbz2 && !Bz2Stream::Available() ? Engine::kParallel : engine;
}

StreamDecoder::StreamDecoder() = default;
// A session torn down in the middle of a big file leaves its whole blocks for
// the next start.
StreamDecoder::~StreamDecoder() { Abort(Part::kKeep); }

bool EntryDigests::Start(const File& entry) {
  withSha256_ = entry.sha256.has_value();
  return md5_.Init() && (!withSha256_ || sha256_.Init());
}

bool EntryDigests::Update(const char* data, size_t size) {
  return md5_.Update(data, size) && (!withSha256_ || sha256_.Update(data, size));
}

bool EntryDigests::Matches(const File& entry) {
  Digest md{};
  if (!md5_.Final(md) || md != entry.hash) return false;
  if (!entry.sha256) return true;
  Sha256Digest sha{};
  return withSha256_ && sha256_.Final(sha.data()) && sha == *entry.sha256;
}

void StreamDecoder::Begin(WorkList* list, size_t current, std::filesystem::path root,
                          DecoderListener* listener) {
  Abort();
  list_ = list;
  first_ = current;
  current_ = current;
  root_ = std::move(root);
  listener_ = listener;
  lastBzResult_ = Bz2Result::kOk;
  mismatches_ = 0;
  resumable_ = false;
}

bool StreamDecoder::AtSentinel() const {
  return list_ == nullptr || current_ >= list_->size() ||
         WorkListOps::IsSentinel((*list_)[current_]);
}

std::filesystem::path StreamDecoder::OutputOfCurrent() const {
  return current_ == first_ && firstOutput_ ? *firstOutput_
                                            : Paths::Local(root_, (*list_)[current_].path);
}

bool StreamDecoder::OpenCurrent(const std::filesystem::path& output, bool mayResume) {
  const File& entry = (*list_)[current_];
  const bool executable = !executablePath_.empty() && entry.path == executablePath_;
  output_ = output;
  kept_.reset();
  recorded_ = false;
  recording_ = false;
  if (resumable_ && entry.size > WorkListOps::kBigEntrySize) {
    if (engine_ == Engine::kParallel) {
      recording_ = true;
      // The kept bytes are hashed again into the entry's digests: they count
      // only when they match their record.
      if (mayResume && digests_.Start(entry)) {
        kept_ = Resume::Prepare(
            output, entry, digests_.Md5Context(),
            [this](const char* data, size_t size) { return digests_.UpdateOthers(data, size); });
      }
    } else {
      // libbz2 tells no place inside a stream to go on from.
      Resume::Discard(output);
    }
  }
  if (kept_) {
    if (sink_.OpenKept(output, entry.rawSize, kept_->decoded)) {
      recorded_ = true;
      return true;
    }
    // Kept bytes that cannot be written on: the file starts from zero.
    Resume::Discard(output);
    kept_.reset();
  }
  if (!sink_.Open(output, executable, entry.rawSize)) {
    ShowFileError(entry.path, errno);
    return false;
  }
  return true;
}

bool StreamDecoder::StartStream() {
  // Kept bytes were hashed already; the digests go on from them.
  if (!kept_ && !digests_.Start((*list_)[current_])) {
    ShowMessage(TextCodec::Ascii("The digest of a download could not be started."),
                TextCodec::Ascii("Error"), MsgIcon::Error);
    return false;
  }
  if (engine_ == Engine::kParallel) return true;
  if (bz_.Init() != Bz2Result::kOk) {
    ShowMessage(TextCodec::Ascii("The bzip2 decoder could not be started."),
                TextCodec::Ascii("Error"), MsgIcon::Error);
    return false;
  }
  return true;
}

bool StreamDecoder::OpenFirst() {
  Abort();
  if (AtSentinel()) return false;
  const File& entry = (*list_)[current_];
  const std::filesystem::path output =
      firstOutput_ ? *firstOutput_ : Paths::Local(root_, entry.path);
  if (!OpenCurrent(output)) return false;
  if (!StartStream()) {
    Abort();
    return false;
  }
  if (engine_ == Engine::kParallel) {
    if (!parallel_) parallel_ = std::make_unique<bzip::ParallelDecoder>();
    parallel_->Start(this, StreamsLeft());
    started_ = true;
  }
  return true;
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

uint64_t StreamDecoder::StreamBytesIn() const {
  if (engine_ == Engine::kParallel) return started_ ? parallel_->StreamBytesIn() : 0;
  return bz_.Active() ? bz_.TotalIn() : 0;
}

void StreamDecoder::Abort(Part part) {
  if (part == Part::kKeep && recorded_ && sink_.IsOpen()) {
    sink_.Keep();
  } else {
    sink_.Abort();
    if (recording_) RemoveIfThere(Resume::RecordFor(output_));
  }
  kept_.reset();
  recording_ = false;
  recorded_ = false;
  bz_.End();
  // Inside a callback the decoder is still running; Feed stops it on return.
  if (started_ && !delivering_) {
    parallel_->Abort();
    started_ = false;
  }
}

bool StreamDecoder::RestartCurrent() {
  if (AtSentinel()) return true;
  // Our decoder may hold the broken-off stream's bytes, cut or being decoded:
  // they go, and it expects a stream start again, as the next answer brings.
  if (started_) parallel_->Start(this, StreamsLeft());
  // Nothing of the entry was written yet: the first chunk opens it as usual.
  if (!sink_.IsOpen()) return true;
  // Nothing was written since the kept blocks were taken up: they still stand.
  if (kept_) return true;
  // The whole blocks written so far stay; opening takes them up again.
  if (recorded_) sink_.Keep();
  if (!OpenCurrent(OutputOfCurrent()) || !StartStream()) {
    Abort();
    return false;
  }
  return true;
}

bool StreamDecoder::OpenBeforeRequest() {
  if (sink_.IsOpen() || AtSentinel()) return true;
  return OpenFirst();
}

std::optional<uint64_t> StreamDecoder::KeptFrom() const {
  if (!kept_) return std::nullopt;
  return kept_->ByteOffset();
}

void StreamDecoder::ContinueKept() {
  if (!kept_ || engine_ != Engine::kParallel) return;
  const Resume::Record r = *kept_;
  kept_.reset();
  if (!parallel_) parallel_ = std::make_unique<bzip::ParallelDecoder>();
  parallel_->Start(this, StreamsLeft());
  started_ = true;
  parallel_->ResumeAt(bzip::Checkpoint{r.bitOffset, r.decoded, r.combinedCrc, r.level});
}

bool StreamDecoder::DropKept() {
  if (!kept_) return true;
  kept_.reset();
  recorded_ = false;
  sink_.Keep();
  Resume::Discard(output_);
  if (!OpenCurrent(output_, false) || !StartStream()) {
    Abort();
    return false;
  }
  return true;
}

// The current entry's stream ended: install the file when its digest matches,
// then move to the next entry that still needs its stream.
bool StreamDecoder::FinishEntry() {
  const File& entry = (*list_)[current_];
  const bool matched = digests_.Matches(entry);
  bz_.End();
  lastBzResult_ = Bz2Result::kStreamEnd;
  if (matched) {
    if (!sink_.Commit()) {
      ShowFileError(entry.path, errno);
      return false;
    }
  } else {
    // The wrong bytes are never installed; the phase ends as a failure later.
    // Bytes that were kept from an earlier attempt go with them.
    sink_.Abort();
    ++mismatches_;
    ShowMessage(TextCodec::Ascii("Hashes mismatch!"), entry.path, MsgIcon::Error);
  }
  if (recording_) RemoveIfThere(Resume::RecordFor(output_));
  recording_ = false;
  recorded_ = false;
  ++current_;
  while (current_ < list_->size() && (*list_)[current_].size == WorkListOps::kDoneSize &&
         !(*list_)[current_].path.empty()) {
    ++current_;
  }
  if (AtSentinel()) return true;
  const File& next = (*list_)[current_];
  if (!OpenCurrent(Paths::Local(root_, next.path)) || !StartStream()) {
    Abort();
    return false;
  }
  if (listener_ != nullptr) listener_->EntryOpened(next);
  return true;
}

StreamDecoder::FeedResult StreamDecoder::Fail(int code, const char* data, size_t size) {
  Abort();
  // The box shows the received bytes: often the server's own error text.
  std::string_view shown(data, size);
  shown = shown.substr(0, shown.find('\0'));
  ShowMessage(TextCodec::FromUtf8Lossy(shown),
              TextCodec::Ascii("BZ_Error: " + std::to_string(code)), MsgIcon::None);
  return {false, 0};
}

bool StreamDecoder::WriteOut(const char* data, size_t size) {
  if (!digests_.Update(data, size)) return false;
  if (!sink_.Write(data, size)) {
    const int error = errno;
    const bool overran = sink_.Overran();
    const int64_t limit = sink_.Limit();
    // The part file goes: its bytes are wrong (overrun) or incomplete (a full disk).
    Abort();
    if (overran) {
      ShowMessage(TextCodec::FromUtf8Lossy(
                      "The download decodes to more than the " + std::to_string(limit) +
                      " bytes the update list gives for it; it was stopped and deleted."),
                  (*list_)[current_].path, MsgIcon::Error);
    } else {
      ShowFileError((*list_)[current_].path, error);
    }
    return false;
  }
  return true;
}

bool StreamDecoder::Output(const uint8_t* data, size_t size) {
  if (!sink_.IsOpen()) return false;
  return WriteOut(reinterpret_cast<const char*>(data), size);
}

void StreamDecoder::BlockDone(const bzip::Checkpoint& next) {
  if (AtSentinel()) return;
  const File& entry = (*list_)[current_];
  if (recording_) RecordBlock(entry, next);
  if (listener_ != nullptr) listener_->BlockDone(entry, next);
}

// The part file holds every byte of the stream's whole blocks so far: the
// record says where its stream goes on. Written after the bytes, so a record
// never names bytes the file lacks.
void StreamDecoder::RecordBlock(const File& entry, const bzip::Checkpoint& next) {
  Resume::Record r;
  r.entryHash = entry.hash;
  r.entrySize = entry.size;
  r.level = next.level;
  r.bitOffset = next.bitOffset;
  r.decoded = next.decoded;
  r.combinedCrc = next.combinedCrc;
  if (next.decoded == sink_.Written() && digests_.PeekMd5(r.kept) &&
      Resume::Write(output_, r).ok()) {
    recorded_ = true;
    return;
  }
  // Without a record this attempt cannot be continued later; the download
  // itself goes on.
  RemoveIfThere(Resume::RecordFor(output_));
  recording_ = false;
  recorded_ = false;
}

bool StreamDecoder::StreamDone() { return FinishEntry(); }

// Maps what our decoder reported onto the answers of the libbz2 path.
StreamDecoder::FeedResult StreamDecoder::Finish(const bzip::ParallelDecoder::Result& r,
                                                size_t size) {
  if (r.code == bzip::ParallelDecoder::kOk) return {true, size};
  if (r.code == bzip::ParallelDecoder::kMagicError) {
    // Not a bzip2 signature where a stream must begin (an error page): keep
    // the file and digest; the caller may retry.
    lastBzResult_ = Bz2Result::kDataErrorMagic;
    return {false, r.used};
  }
  if (r.code == bzip::ParallelDecoder::kSinkStopped) {
    // The file side failed and said so.
    Abort();
    return {false, 0};
  }
  lastBzResult_ = r.code;
  const std::string near = parallel_->FailureBytes();
  return Fail(r.code, near.data(), near.size());
}

bool StreamDecoder::Settle() {
  if (engine_ != Engine::kParallel || !started_) return true;
  delivering_ = true;
  const bzip::ParallelDecoder::Result r = parallel_->Settle();
  delivering_ = false;
  return Finish(r, 0).ok;
}

StreamDecoder::FeedResult StreamDecoder::Feed(const char* data, size_t size) {
  if (size == 0) return {true, 0};
  if (engine_ == Engine::kLibbz2) return FeedLibbz2(data, size);
  if (!started_) {
    lastBzResult_ = Bz2Result::kParamError;
    return Fail(lastBzResult_, data, size);
  }
  // Each chunk gets its own verdict (a stream ending in it sets Bz2Result::kStreamEnd,
  // a failure its code). Settle keeps it, so a transfer stopped at a wrong
  // stream start is still judged as one after the pool settled.
  lastBzResult_ = Bz2Result::kOk;
  delivering_ = true;
  const bzip::ParallelDecoder::Result r =
      parallel_->Feed(reinterpret_cast<const uint8_t*>(data), size);
  delivering_ = false;
  return Finish(r, size);
}

StreamDecoder::FeedResult StreamDecoder::FeedLibbz2(const char* data, size_t size) {
  if (!bz_.Active()) {
    // Bytes after the last expected stream (or with no stream running).
    lastBzResult_ = Bz2Result::kParamError;
    return Fail(lastBzResult_, data, size);
  }
  bz_.SetInput(data, size);
  while (true) {
    if (!bz_.Active()) {
      if (bz_.InputLeft() == 0) break;
      lastBzResult_ = Bz2Result::kParamError;
      return Fail(lastBzResult_, data, size);
    }
    const size_t leftBefore = bz_.InputLeft();
    size_t produced = 0;
    const int r = bz_.Step(buffer_.data(), buffer_.size(), produced);
    lastBzResult_ = r;
    if (r == Bz2Result::kOk || r == Bz2Result::kStreamEnd) {
      if (produced > 0 && !WriteOut(buffer_.data(), produced)) {
        Abort();
        return {false, 0};
      }
      if (r == Bz2Result::kStreamEnd) {
        if (!FinishEntry()) return {false, 0};
        continue;
      }
      // A full buffer may leave decoded bytes inside the stream: drain them
      // even when the input is used up, or a stream ending here never closes.
      if (bz_.InputLeft() == 0 && produced < buffer_.size()) break;
      continue;
    }
    if (r == Bz2Result::kDataErrorMagic) {
      // Not a bzip2 signature where a stream must begin (an error page): keep
      // the file and digest, restart the stream, and let the caller retry.
      bz_.End();
      if (bz_.Init() != Bz2Result::kOk) throw SessionError(kDecoderRestartFailedText);
      return {false, size - leftBefore};
    }
    return Fail(r, data, size);
  }
  return {true, size};
}

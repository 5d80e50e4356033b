#include "session/Decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/MessageBox.h"
#include "session/Paths.h"
#include "session/SessionError.h"

namespace {
Text ErrnoCaption(int error) { return TextCodec::Ascii(std::to_string(error)); }

void ShowFileError(const Text& path, int error) {
  ShowMessage(path, ErrnoCaption(error), MsgIcon::None);
}
}  // namespace

int Bz2Stream::Init() {
  End();
  // The input left in the chunk carries over to the next stream.
  char* next = strm_.next_in;
  const unsigned int left = strm_.avail_in;
  strm_ = bz_stream{};
  const int r = BZ2_bzDecompressInit(&strm_, 0, 0);
  strm_.next_in = next;
  strm_.avail_in = left;
  active_ = r == BZ_OK;
  return r;
}

void Bz2Stream::End() {
  if (active_) BZ2_bzDecompressEnd(&strm_);
  active_ = false;
}

void Bz2Stream::SetInput(const char* data, size_t size) {
  strm_.next_in = const_cast<char*>(data);
  strm_.avail_in = static_cast<unsigned int>(size);
}

int Bz2Stream::Step(char* out, size_t capacity, size_t& produced) {
  strm_.next_out = out;
  strm_.avail_out = static_cast<unsigned int>(capacity);
  const int r = BZ2_bzDecompress(&strm_);
  produced = capacity - strm_.avail_out;
  return r;
}

uint64_t Bz2Stream::TotalIn() const {
  return (static_cast<uint64_t>(strm_.total_in_hi32) << 32) | strm_.total_in_lo32;
}

std::filesystem::path FileSink::TemporaryFor(const std::filesystem::path& target) {
  std::filesystem::path temp = target;
  temp += ".quarnel-part";
  return temp;
}

bool FileSink::Open(const std::filesystem::path& target, bool executable, int64_t limit) {
  Abort();
  limit_ = limit;
  written_ = 0;
  overran_ = false;
  target_ = target;
  temp_ = TemporaryFor(target);
  ::unlink(temp_.c_str());  // a stale one from an interrupted run
  file_ = FileHandle::Create(temp_, executable ? 0777 : 0666);
  if (!file_) return false;
  // A replaced file keeps its permissions (an executable stays executable).
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    mode_t mode = st.st_mode & 07777;
    if (executable) mode |= (mode & 0444) >> 2;
    file_.SetMode(mode);
  }
  return true;
}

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
  ::unlink(temp_.c_str());
}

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
  lastBzResult_ = BZ_OK;
  mismatches_ = 0;
}

bool StreamDecoder::AtSentinel() const {
  return list_ == nullptr || current_ >= list_->size() ||
         WorkListOps::IsSentinel((*list_)[current_]);
}

bool StreamDecoder::OpenCurrent(const std::filesystem::path& output) {
  const File& entry = (*list_)[current_];
  const bool executable = !executablePath_.empty() && entry.path == executablePath_;
  if (!sink_.Open(output, executable, entry.rawSize)) {
    ShowFileError(entry.path, errno);
    return false;
  }
  return true;
}

bool StreamDecoder::StartStream() {
  if (!digests_.Start((*list_)[current_])) {
    ShowMessage(TextCodec::Ascii("The digest of a download could not be started."),
                TextCodec::Ascii("Error"), MsgIcon::Error);
    return false;
  }
  if (bz_.Init() != BZ_OK) {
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
  return true;
}

void StreamDecoder::Abort() {
  sink_.Abort();
  bz_.End();
}

bool StreamDecoder::RestartCurrent() {
  // Nothing of the entry was written yet: the first chunk opens it as usual.
  if (!sink_.IsOpen() || AtSentinel()) return true;
  const File& entry = (*list_)[current_];
  const std::filesystem::path output =
      current_ == first_ && firstOutput_ ? *firstOutput_ : Paths::Local(root_, entry.path);
  if (!OpenCurrent(output) || !StartStream()) {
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
  if (matched) {
    if (!sink_.Commit()) {
      ShowFileError(entry.path, errno);
      return false;
    }
  } else {
    // The wrong bytes are never installed; the phase ends as a failure later.
    sink_.Abort();
    ++mismatches_;
    ShowMessage(TextCodec::Ascii("Hashes mismatch!"), entry.path, MsgIcon::Error);
  }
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

StreamDecoder::FeedResult StreamDecoder::Feed(const char* data, size_t size) {
  if (size == 0) return {true, 0};
  if (!bz_.Active()) {
    // Bytes after the last expected stream (or with no stream running).
    lastBzResult_ = BZ_PARAM_ERROR;
    return Fail(lastBzResult_, data, size);
  }
  bz_.SetInput(data, size);
  while (true) {
    if (!bz_.Active()) {
      if (bz_.InputLeft() == 0) break;
      lastBzResult_ = BZ_PARAM_ERROR;
      return Fail(lastBzResult_, data, size);
    }
    const size_t leftBefore = bz_.InputLeft();
    size_t produced = 0;
    const int r = bz_.Step(buffer_.data(), buffer_.size(), produced);
    lastBzResult_ = r;
    if (r == BZ_OK || r == BZ_STREAM_END) {
      if (produced > 0) {
        if (!digests_.Update(buffer_.data(), produced)) {
          Abort();
          return {false, 0};
        }
        if (!sink_.Write(buffer_.data(), produced)) {
          const int error = errno;
          const bool overran = sink_.Overran();
          // The part file goes: its bytes are wrong (overrun) or incomplete (a full disk).
          Abort();
          if (overran) {
            ShowMessage(TextCodec::FromUtf8Lossy(
                            "The download decodes to more than the " +
                            std::to_string(sink_.Limit()) +
                            " bytes the update list gives for it; it was stopped and deleted."),
                        (*list_)[current_].path, MsgIcon::Error);
          } else {
            ShowFileError((*list_)[current_].path, error);
          }
          return {false, 0};
        }
      }
      if (r == BZ_STREAM_END) {
        if (!FinishEntry()) return {false, 0};
        continue;
      }
      // A full buffer may leave decoded bytes inside the stream: drain them
      // even when the input is used up, or a stream ending here never closes.
      if (bz_.InputLeft() == 0 && produced < buffer_.size()) break;
      continue;
    }
    if (r == BZ_DATA_ERROR_MAGIC) {
      // Not a bzip2 signature where a stream must begin (an error page): keep
      // the file and digest, restart the stream, and let the caller retry.
      bz_.End();
      if (bz_.Init() != BZ_OK) throw SessionError("302");
      return {false, size - leftBefore};
    }
    return Fail(r, data, size);
  }
  return {true, size};
}

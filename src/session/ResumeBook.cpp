#include "session/ResumeBook.h"

#include <system_error>

void ResumeBook::Open(const std::filesystem::path& output, const File& entry, bool engineResumes,
                      bool mayResume, EntryDigests& digests) {
  output_ = output;
  kept_.reset();
  recorded_ = false;
  recording_ = false;
  if (!resumable_ || entry.size <= WorkListOps::kBigEntrySize) return;
  if (!engineResumes) {
    // This engine tells no place inside a stream to go on from.
    Resume::Discard(output);
    return;
  }
  recording_ = true;
  // The kept bytes are hashed again into the entry's digests: they count
  // only when they match their record.
  if (mayResume && digests.Start(entry)) {
    kept_ = Resume::Prepare(
        output, entry, digests.Md5Context(),
        [&digests](const char* data, size_t size) { return digests.UpdateOthers(data, size); });
  }
}

void ResumeBook::DropKept() {
  kept_.reset();
  recorded_ = false;
  Resume::Discard(output_);
}

std::optional<Resume::Record> ResumeBook::TakeKept() {
  std::optional<Resume::Record> kept = std::move(kept_);
  kept_.reset();
  return kept;
}

void ResumeBook::BlockDone(const File& entry, const bzip::Checkpoint& next, uint64_t written,
                           const EntryDigests& digests) {
  if (!recording_) return;
  Resume::Record r;
  r.entryHash = entry.hash;
  r.entrySize = entry.size;
  r.level = next.level;
  r.bitOffset = next.bitOffset;
  r.decoded = next.decoded;
  r.combinedCrc = next.combinedCrc;
  if (next.decoded == written && digests.PeekMd5(r.kept) && Resume::Write(output_, r).ok()) {
    recorded_ = true;
    return;
  }
  // Without a record this attempt cannot be continued later; the download
  // itself goes on.
  Forget();
}

void ResumeBook::Forget() {
  if (recording_) {
    std::error_code ignored;
    std::filesystem::remove(Resume::RecordFor(output_), ignored);
  }
  recording_ = false;
  recorded_ = false;
}

void ResumeBook::Close() {
  kept_.reset();
  recording_ = false;
  recorded_ = false;
}

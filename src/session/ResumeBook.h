#pragma once
// The resume bookkeeping of the entry the stream decoder writes: whether its
// whole blocks are recorded as they go into its part file (a big entry, fetched
// alone, with an engine that can go on after a block), the record written after
// each block, and the blocks an earlier attempt kept, taken up only when their
// record belongs to the entry and the bytes hash to it (Resume::Prepare).
// The files themselves: NAME.quarnel-part (FileSink) and NAME.quarnel-resume.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "bzip/OutputSink.h"
#include "session/EntryDigests.h"
#include "session/Resume.h"
#include "session/WorkList.h"

class ResumeBook {
 public:
  // While on, an entry over WorkListOps::kBigEntrySize keeps its whole blocks.
  void SetResumable(bool on) { resumable_ = on; }

  // The entry is about to be written to `output`. With an engine that can go
  // on after a block its blocks are recorded; with `mayResume` the blocks an
  // earlier attempt kept are taken up when they still hold (hashed again into
  // digests, which then go on from them). With any other engine a big entry's
  // kept blocks go: it starts from zero.
  void Open(const std::filesystem::path& output, const File& entry, bool engineResumes,
            bool mayResume, EntryDigests& digests);
  // The kept blocks awaiting the server's answer, if any.
  const std::optional<Resume::Record>& Kept() const { return kept_; }
  // The sink goes on writing after the kept bytes: they stand recorded.
  void KeptTakenUp() { recorded_ = true; }
  // The kept blocks go, with their record (the part file must be closed).
  void DropKept();
  // The server sends the rest of the stream: decoding goes on at the kept blocks' end.
  std::optional<Resume::Record> TakeKept();

  // A whole block went through the digests into the part file, which holds
  // `written` bytes: the record says where the stream goes on. Written after
  // the bytes, so a record never names bytes the file lacks.
  void BlockDone(const File& entry, const bzip::Checkpoint& next, uint64_t written,
                 const EntryDigests& digests);
  // Whether the part file's bytes stand recorded (a cut-off transfer keeps them).
  bool Recorded() const { return recorded_; }
  // The entry's part file went (installed, wrong or dropped): so does its record.
  void Forget();
  // Nothing is tracked any more; files are left as they are.
  void Close();
  const std::filesystem::path& Output() const { return output_; }

 private:
  bool resumable_ = false;              // big entries keep their whole blocks
  bool recording_ = false;              // the current entry's blocks are recorded
  bool recorded_ = false;               // a record of the current entry was written
  std::optional<Resume::Record> kept_;  // kept blocks awaiting the server's answer
  std::filesystem::path output_;        // the current entry's file
};

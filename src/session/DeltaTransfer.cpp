/*
 * Rebuilds a changed file in its part file from chunks of the old copy and byte ranges of the new
 * .bz2, then puts it in place. Run drives the work in a fixed order: index, old chunks, plan, kept
 * part, steps in file order, digests, commit. One Report passes through the calls and gathers
 * counters and the outcome. The whole-file digests run along with the output, so each chunk must
 * reach them once and in order. Leaving the sink with Keep lets a later attempt go on from its
 * whole chunks; Abort gives them up.
 */
#include "session/DeltaTransfer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bzip/BlockRun.h"
#include "formats/DeltaIndex.h"
#include "platform/Digest.h"
#include "platform/FileHandle.h"
#include "session/ChunkScan.h"
#include "session/FileSink.h"
#include "session/Md5.h"
#include "session/Resume.h"
#include "session/Retry.h"

namespace Delta {

namespace {

// Cancellation is asked once per piece, so this size also bounds how much is read and hashed after
// the player stops.
constexpr size_t kReadPiece = size_t{1} << 20;

// Reads errno when called, so call it right after the failing operation, before anything else can
// change errno.
std::string ErrnoText(const std::string& what, const std::filesystem::path& file) {
  return what + " " + file.string() + ": " + std::strerror(errno);
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "Content-Range: bytes FROM-LAST/TOTAL" for exactly the bytes asked for.
bool RangeMatches(std::string_view line, uint64_t from, uint64_t last) {
  // Kept in lower case because only the received character is lowered before comparing; header
  // names are case-insensitive in HTTP.
  constexpr std::string_view kName = "content-range:";
  if (line.size() < kName.size()) return false;
  for (size_t i = 0; i < kName.size(); ++i)
    if (Lower(line[i]) != kName[i]) return false;
  std::string value(line.substr(kName.size()));
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
  // The closing slash ends the last number: for bytes 0 to 99 the text is "bytes 0-99/", which
  // "bytes 0-999/5000" does not match. The total after the slash is not compared.
  const std::string want = "bytes " + std::to_string(from) + "-" + std::to_string(last) + "/";
  const size_t at = value.find_first_not_of(' ');
  return at != std::string::npos && value.compare(at, want.size(), want) == 0;
}

bool IsContentRange(std::string_view line) {
  constexpr std::string_view kName = "content-range:";
  if (line.size() < kName.size()) return false;
  for (size_t i = 0; i < kName.size(); ++i)
    if (Lower(line[i]) != kName[i]) return false;
  return true;
}

// A busy or broken server (503 and the like) may answer the next try.
bool Busy(long status) { return status >= 500; }

// A digest that cannot be computed counts as a mismatch, so callers treat the bytes as wrong
// rather than accept them unchecked.
bool Sha256Matches(std::string_view bytes, const DeltaIndex::Hash& want) {
  Sha256Digest got{};
  return Digests::Sha256Of(bytes, got) && std::equal(got.begin(), got.end(), want.begin());
}

}  // namespace

// Feeds the file through ChunkScan piece by piece, so memory for file data stays at one buffer
// whatever the file's size. The cut points must come from the index's own parameters, or equal
// content would be cut into chunks that do not line up with the index.
Result<std::vector<DeltaPlan::LocalChunk>> ChunkFile(const std::filesystem::path& file,
                                                     const bzip::ChunkParams& params,
                                                     const std::function<bool()>& cancelled) {
  FileHandle in = FileHandle::OpenRead(file);
  if (!in) return Fail(ErrnoText("cannot read", file));
  ChunkScan scan(params, ChunkScan::Hash::Sha256);
  if (!scan.Ready()) return Fail("SHA-256 is not available");
  std::vector<uint8_t> buffer(kReadPiece);
  while (true) {
    // Cancellation comes back as an ordinary failure; Run asks the hook again afterwards to tell
    // it from a read error.
    if (cancelled && cancelled()) return Fail("cancelled");
    const ssize_t got = in.Read(buffer.data(), buffer.size());
    if (got < 0) return Fail(ErrnoText("cannot read", file));
    if (got == 0) break;
    scan.Update(buffer.data(), static_cast<size_t>(got));
  }
  return scan.Finish();
}

// One fetched range: bits holds its bytes and from is the .bz2 offset of the first of them. Bit
// positions in the index count from the start of the .bz2, so from * 8 is subtracted before they
// are used here.
struct Transfer::Fetched {
  bzip::PaddedBits bits;
  uint64_t from = 0;
};

// Collects the body in memory, bounded by the manifest's size, and checks status, length and
// digest before decoding it. passing is set just for failures worth another try; the rest make Run
// refuse the delta.
Result<std::string> Transfer::FetchIndex(const Job& job, Report& report, bool& passing) {
  passing = false;
  const DeltaRef& ref = *job.entry.delta;
  std::string body;
  bool tooLong = false;
  Http::Handlers handlers;
  handlers.data = [&](const char* data, size_t size) {
    if (hooks_.cancelled && hooks_.cancelled()) return false;
    report.fetched += size;
    if (hooks_.progress) hooks_.progress(report.fetched);
    // Checked before appending, so body cannot grow past the size the manifest gives, however much
    // the server sends.
    if (body.size() + size > static_cast<uint64_t>(ref.size)) {
      tooLong = true;
      return false;
    }
    body.append(data, size);
    return true;
  };
  ++report.requests;
  const Http::Result got = http_.Perform(hooks_.request(job.indexUrl), handlers);
  // Asked first because the handler itself stopped this transfer; the outcome alone would look
  // like some other failure.
  if (tooLong) return Fail("the index is longer than the manifest says");
  if (Retry::IsPassing(got.outcome) || (got.outcome == Http::Outcome::Done && Busy(got.status))) {
    passing = true;
    return Fail("the index could not be fetched");
  }
  if (got.outcome != Http::Outcome::Done) return Fail("the index could not be fetched");
  if (got.status != 200) return Fail("the index was answered " + std::to_string(got.status));
  if (body.size() != static_cast<uint64_t>(ref.size))
    return Fail("the index is shorter than the manifest says");
  if (!Sha256Matches(body, ref.sha256)) return Fail("the index does not match its digest");
  // An index holds at most one record per minimum-length chunk; the smallest
  // minimum is 64 bytes.
  const uint64_t most =
      DeltaIndex::kHeaderSize +
      (static_cast<uint64_t>(job.entry.rawSize) / 64 + 1) * DeltaIndex::kChunkSize;
  // Caps the decoded size, so a small stream cannot expand without limit. For a rawSize of 6400
  // the cap is the header plus 6400 / 64 + 1 = 101 chunk records.
  std::string raw;
  if (!bzip::DecodeSmallStream(reinterpret_cast<const uint8_t*>(body.data()), body.size(),
                               static_cast<size_t>(std::min<uint64_t>(most, SIZE_MAX)), raw))
    return Fail("the index is not a bzip2 stream");
  return raw;
}

// Fetches [from, to) into a cleared buffer, which lets Run reuse one Fetched for each range. The
// range must not be empty, since the request names its last byte as to - 1. Nothing reaches the
// part file here; the caller decodes and checks first.
Outcome Transfer::FetchRange(const std::string& url, uint64_t from, uint64_t to, Fetched& into,
                             Report& report) {
  into.bits.Clear();
  into.from = from;
  Http::Request request = hooks_.request(url);
  request.rangeFrom = static_cast<int64_t>(from);
  // HTTP ranges include their last byte: [100, 200) is asked for as 100-199.
  request.rangeTo = static_cast<int64_t>(to - 1);
  bool rangeOk = false;
  bool wrongAnswer = false;
  bool busy = false;
  bool cancelled = false;
  Http::Handlers handlers;
  handlers.header = [&](std::string_view line) {
    // Header lines come before the answer handler, which needs this verdict. With several
    // Content-Range lines the last one decides.
    if (IsContentRange(line)) rangeOk = RangeMatches(line, from, to - 1);
    return true;
  };
  handlers.answer = [&](long status) {
    // A 200 is the whole file, a 416 or anything else no part of it: the
    // caller fetches the file whole.
    if (status == 206 && rangeOk) return true;
    if (Busy(status))
      busy = true;
    else
      wrongAnswer = true;
    return false;
  };
  handlers.data = [&](const char* data, size_t size) {
    if (hooks_.cancelled && hooks_.cancelled()) {
      cancelled = true;
      return false;
    }
    report.fetched += size;
    if (hooks_.progress) hooks_.progress(report.fetched);
    // Bytes beyond the range mean the answer is not the part asked for, even though its header
    // matched.
    if (into.bits.Size() + size > to - from) {
      wrongAnswer = true;
      return false;
    }
    into.bits.Append(reinterpret_cast<const uint8_t*>(data), size);
    return true;
  };
  ++report.requests;
  const Http::Result got = http_.Perform(request, handlers);
  // The handlers' own flags are asked before the outcome, because a transfer they stopped does not
  // end as Done and would otherwise be reported as Dropped and tried again.
  if (cancelled) return Outcome::Cancelled;
  if (wrongAnswer) {
    report.reason = "the server did not answer the range " + std::to_string(from) + "-" +
                    std::to_string(to - 1) + " with exactly that part (status " +
                    std::to_string(got.status) + ")";
    return Outcome::Refused;
  }
  if (busy) {
    report.reason = "the server was busy (status " + std::to_string(got.status) + ")";
    return Outcome::Dropped;
  }
  // A short body is caught here even when the transfer itself ended as Done.
  if (got.outcome != Http::Outcome::Done || into.bits.Size() != to - from) {
    report.reason = "the transfer of a range broke off";
    return Outcome::Dropped;
  }
  return Outcome::Installed;  // the range is here
}

Report Transfer::Run(const Job& job) {
  Report report;
  // Sets the outcome and reason but leaves the counters, so a refusal still reports what was
  // fetched, copied and kept.
  auto refuse = [&](std::string why) {
    report.outcome = Outcome::Refused;
    report.reason = std::move(why);
    return report;
  };
  const File& entry = job.entry;
  if (!entry.delta) return refuse("the entry has no index");
  if (entry.rawSize < 0) return refuse("the entry has no rawsize");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(job.oldCopy, ec)) return refuse("there is no old copy");

  bool passing = false;
  Result<std::string> indexBytes = FetchIndex(job, report, passing);
  // Comes before the result is judged: a stop inside the data handler also makes FetchIndex fail,
  // and would be taken for a refusal or a dropped transfer.
  if (hooks_.cancelled && hooks_.cancelled()) {
    report.outcome = Outcome::Cancelled;
    return report;
  }
  if (!indexBytes && passing) {
    report.outcome = Outcome::Dropped;
    report.reason = indexBytes.message();
    return report;
  }
  if (!indexBytes) return refuse(indexBytes.message());
  const Result<DeltaIndex::Index> read = DeltaIndex::Read(*indexBytes);
  if (!read) return refuse(read.message());
  const DeltaIndex::Index& index = *read;
  // Both sizes must agree with the manifest, as the plan's byte ranges and the part file's offsets
  // are taken from this index.
  if (index.bz2Size != static_cast<uint64_t>(entry.size) ||
      index.rawSize != static_cast<uint64_t>(entry.rawSize))
    return refuse("the index describes another file");
  const bzip::ChunkParams params{index.average, index.min, index.max};
  if (!params.Problem().empty()) return refuse("the index's chunks: " + params.Problem());

  // Chunks the check found serve when they were cut alike and can be matched:
  // by SHA-256, or by CRC-32C where the index carries those.
  const auto matchable = [&](const std::vector<DeltaPlan::LocalChunk>& chunks) {
    // Without CRCs in the index, a single crcOnly chunk is enough to set the whole list aside and
    // have the old copy read again.
    return index.rawCrcs || std::none_of(chunks.begin(), chunks.end(),
                                         [](const DeltaPlan::LocalChunk& c) { return c.crcOnly; });
  };
  std::vector<DeltaPlan::LocalChunk> local;
  if (job.oldChunks && job.oldChunkParams && job.oldChunkParams->average == params.average &&
      job.oldChunkParams->min == params.min && job.oldChunkParams->max == params.max &&
      matchable(*job.oldChunks)) {
    local = *job.oldChunks;
  } else {
    Result<std::vector<DeltaPlan::LocalChunk>> chunked =
        ChunkFile(job.oldCopy, params, hooks_.cancelled);
    if (hooks_.cancelled && hooks_.cancelled()) {
      report.outcome = Outcome::Cancelled;
      return report;
    }
    if (!chunked) return refuse(chunked.message());
    local = std::move(chunked).value();
  }
  const DeltaPlan::Plan plan =
      DeltaPlan::Make(index, local, static_cast<uint64_t>(entry.delta->size), options_);
  if (!plan.worthIt) return refuse("too much of the file changed");

  // Whole chunks a cut earlier attempt left in the part file stand when they
  // hash to the index; the first that does not ends what is kept.
  // The whole file's SHA-256 only where the manifest gives one to match.
  Md5 md5;
  DigestContext sha(DigestKind::Sha256);
  const bool withSha = entry.sha256.has_value();
  if (!md5.Init() || (withSha && !sha.Init())) return refuse("MD5 or SHA-256 is not available");
  // Read below at firstChunk even when every chunk was kept, so it needs one entry past the last
  // chunk: the end of the file.
  const std::vector<uint64_t> offsets = index.RawOffsets();
  const std::filesystem::path part = FileSink::TemporaryFor(job.target);
  size_t firstChunk = 0;
  {
    // Kept chunks are fed to the digests as they are checked, since they are not written again.
    // With raw lengths 100, 200 and 300 and the first two matching, firstChunk ends at 2 and
    // report.kept at 300. The handle lives in this block so that it is closed before the part file
    // is reopened for writing.
    FileHandle kept = FileHandle::OpenRead(part);
    std::string bytes;
    while (kept && firstChunk < index.chunks.size()) {
      bytes.resize(index.chunks[firstChunk].rawLength);
      if (!kept.ReadAt(offsets[firstChunk], bytes.data(), bytes.size()) ||
          !Sha256Matches(bytes, index.chunks[firstChunk].sha256))
        break;
      md5.Update(bytes.data(), bytes.size());
      if (withSha) sha.Update(bytes.data(), bytes.size());
      ++firstChunk;
    }
  }
  report.kept = offsets[firstChunk];
  if (hooks_.planned) {
    uint64_t toFetch = 0;
    for (const DeltaPlan::Step& step : plan.steps) {
      // A step that is partly done counts from firstChunk: chunks [3, 8) with five kept are priced
      // as [5, 8), the same range the step loop asks for later.
      if (step.kind != DeltaPlan::Step::Kind::Fetch || step.end <= firstChunk) continue;
      uint64_t from = 0, to = 0;
      DeltaPlan::ByteRange(index, std::max(step.first, firstChunk), step.end, from, to);
      toFetch += to - from;
    }
    hooks_.planned(toFetch);
  }
  // The part file is the delta's from here on: a plain resume record no
  // longer describes it.
  {
    std::error_code ignored;
    std::filesystem::remove(Resume::RecordFor(job.target), ignored);
  }
  FileSink sink;
  bool opened = false;
  if (report.kept > 0) {
    FileHandle cut = FileHandle::OpenReadWrite(part);
    // Whatever follows the last matching chunk is cut off first, so that writing goes on exactly
    // where the digests stand.
    opened = cut && cut.Truncate(report.kept) && cut.Close() &&
             sink.OpenKept(job.target, entry.rawSize, report.kept);
  } else {
    opened = sink.Open(job.target, job.executable, entry.rawSize);
  }
  if (!opened) {
    report.outcome = Outcome::Failed;
    // Saved before Abort, whose own system calls could change errno.
    report.systemError = errno;
    report.reason = ErrnoText("cannot write", part);
    sink.Abort();
    return report;
  }

  FileHandle old = FileHandle::OpenRead(job.oldCopy);
  if (!old) {
    sink.Keep();
    return refuse(ErrnoText("cannot read", job.oldCopy));
  }
  // New output goes through here, which keeps the digests and the part file in step.
  auto write = [&](std::string_view bytes) {
    md5.Update(bytes.data(), bytes.size());
    if (withSha) sha.Update(bytes.data(), bytes.size());
    return sink.Write(bytes.data(), bytes.size());
  };
  auto diskFailed = [&] {
    report.outcome = Outcome::Failed;
    report.systemError = errno;
    report.reason = ErrnoText("cannot write", part);
    sink.Abort();
    return report;
  };
  // A wrong chunk from the server or the disk: the whole chunks before it
  // stay for the next attempt, the caller fetches the file whole.
  auto refuseKeeping = [&](std::string why) {
    sink.Keep();
    return refuse(std::move(why));
  };

  Fetched fetched;
  std::string chunk;
  std::string copied;
  // Fetches chunks [first, end) as one range and writes them; anything but
  // Installed ends the transfer with report as it stands.
  auto fetchRun = [&](size_t first, size_t end) {
    uint64_t from = 0, to = 0;
    DeltaPlan::ByteRange(index, first, end, from, to);
    const Outcome got = FetchRange(job.bz2Url, from, to, fetched, report);
    if (got != Outcome::Installed) {
      // Holds for a refusal, a dropped transfer and a cancel alike: the chunks written so far have
      // been checked.
      sink.Keep();
      report.outcome = got;
      return got;
    }
    for (size_t i = first; i < end; ++i) {
      const DeltaIndex::Chunk& c = index.chunks[i];
      chunk.clear();
      // Chunks start at bits, not bytes. With startBit 8005 and from 1000 the run begins at bit
      // 8005 - 8000 = 5 of the buffer; the bits before it belong to the chunk in front.
      const bzip::RunResult run = bzip::DecodeBlockRun(
          fetched.bits, c.startBit - from * 8, c.blockCount, index.level, c.rawLength, chunk);
      // The end bit must match too, which shows that the blocks took up exactly the bits the index
      // gives this chunk. No byte is written before all these checks pass.
      if (!run.ok() || run.combinedCrc != c.crc || chunk.size() != c.rawLength ||
          run.endBit != c.startBit + c.bitLength - from * 8 || !Sha256Matches(chunk, c.sha256)) {
        refuseKeeping("chunk " + std::to_string(i + 1) + " did not match the index");
        return Outcome::Refused;
      }
      if (!write(chunk)) {
        diskFailed();
        return Outcome::Failed;
      }
    }
    return Outcome::Installed;
  };
  for (const DeltaPlan::Step& step : plan.steps) {
    // Kept chunks are a prefix of the file, so a step that ends within them is done. A Copy step
    // holds one chunk and is done or not; a Fetch step may be half done, hence the max below.
    if (step.end <= firstChunk) continue;
    if (hooks_.cancelled && hooks_.cancelled()) {
      sink.Keep();
      report.outcome = Outcome::Cancelled;
      return report;
    }
    if (step.kind == DeltaPlan::Step::Kind::Copy) {
      const DeltaIndex::Chunk& c = index.chunks[step.first];
      // One buffer of the longest chunk, filled by each read: sizing a buffer
      // per chunk would clear its bytes first, for nothing.
      if (copied.empty()) copied.resize(index.max);
      // Made before the read but seen after it: the view points into copied, which is not resized
      // again while the view is in use.
      const std::string_view bytes(copied.data(), c.rawLength);
      // Re-hashed on the way: a chunk matched by its CRC-32C alone, or an old
      // copy changed since it was chunked, may not be the one the index names.
      // Such a chunk is fetched instead.
      if (!old.ReadAt(step.oldOffset, copied.data(), c.rawLength) ||
          !Sha256Matches(bytes, c.sha256)) {
        // This chunk was not in the planned fetch total, so the bytes fetched can exceed what
        // hooks_.planned announced.
        if (fetchRun(step.first, step.end) != Outcome::Installed) return report;
        continue;
      }
      if (!write(bytes)) return diskFailed();
      report.copied += bytes.size();
      continue;
    }
    if (fetchRun(std::max(step.first, firstChunk), step.end) != Outcome::Installed) return report;
  }

  Digest md5Got{};
  Sha256Digest shaGot{};
  if (!md5.Final(md5Got) || (withSha && !sha.Final(shaGot.data())) || md5Got != entry.hash ||
      (withSha && shaGot != *entry.sha256)) {
    // Aborts rather than keeps: these chunks all match the index, so a later attempt would accept
    // them again and end at the same mismatch.
    sink.Abort();
    return refuse("the file built from chunks does not match the manifest's digest");
  }
  // The target stays as it was until this point, which is why the old copy can be the target
  // itself and still be read during the steps.
  if (!sink.Commit()) {
    report.outcome = Outcome::Failed;
    report.systemError = errno;
    report.reason = ErrnoText("cannot install", job.target);
    return report;
  }
  report.outcome = Outcome::Installed;
  report.reason.clear();
  return report;
}

}  // namespace Delta

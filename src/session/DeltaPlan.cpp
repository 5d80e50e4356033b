#include "session/DeltaPlan.h"

#include <map>
#include <utility>

namespace DeltaPlan {

void ByteRange(const DeltaIndex::Index& index, size_t first, size_t end, uint64_t& from,
               uint64_t& to) {
  const DeltaIndex::Chunk& last = index.chunks[end - 1];
  from = index.chunks[first].startBit / 8;
  to = (last.startBit + last.bitLength + 7) / 8;
}

Plan Make(const DeltaIndex::Index& index, const std::vector<LocalChunk>& local, uint64_t indexBytes,
          const Options& options) {
  // Which old chunk holds each hash (of the same length: a hash alone could
  // name a chunk the planner would then copy at the wrong length); chunks
  // known by their CRC-32C alone match by that, where the index has them.
  std::map<std::pair<DeltaIndex::Hash, uint64_t>, uint64_t> onDisk;
  std::map<std::pair<uint32_t, uint64_t>, uint64_t> byCrc;
  for (const LocalChunk& c : local) {
    if (!c.crcOnly)
      onDisk.emplace(std::make_pair(c.sha256, c.length), c.offset);
    else if (index.rawCrcs)
      byCrc.emplace(std::make_pair(c.crc, c.length), c.offset);
  }

  const size_t count = index.chunks.size();
  std::vector<bool> fetch(count, true);
  std::vector<uint64_t> oldOffset(count);
  for (size_t i = 0; i < count; ++i) {
    const DeltaIndex::Chunk& c = index.chunks[i];
    if (auto hit = onDisk.find(std::make_pair(c.sha256, uint64_t{c.rawLength}));
        hit != onDisk.end()) {
      fetch[i] = false;
      oldOffset[i] = hit->second;
    } else if (auto same = byCrc.find(std::make_pair(c.rawCrc, uint64_t{c.rawLength}));
               same != byCrc.end()) {
      fetch[i] = false;
      oldOffset[i] = same->second;
    }
  }
  // A short run of copies between two fetched runs is fetched with them.
  for (size_t i = 0; i < count;) {
    if (fetch[i]) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < count && !fetch[j]) ++j;
    if (i > 0 && j < count) {
      uint64_t from = 0, to = 0;
      ByteRange(index, i, j, from, to);
      if (to - from < options.mergeGap)
        for (size_t k = i; k < j; ++k) fetch[k] = true;
    }
    i = j;
  }

  Plan plan;
  for (size_t i = 0; i < count;) {
    if (!fetch[i]) {
      Step step;
      step.kind = Step::Kind::Copy;
      step.first = i;
      step.end = i + 1;
      step.oldOffset = oldOffset[i];
      plan.copyBytes += index.chunks[i].rawLength;
      plan.steps.push_back(step);
      ++i;
      continue;
    }
    // A run of fetched chunks, cut into requests of at most maxRequest bytes.
    Step step;
    step.kind = Step::Kind::Fetch;
    step.first = i;
    size_t j = i + 1;
    while (j < count && fetch[j]) {
      uint64_t from = 0, to = 0;
      ByteRange(index, i, j + 1, from, to);
      if (to - from > options.maxRequest) break;
      ++j;
    }
    step.end = j;
    ByteRange(index, i, j, step.fromByte, step.toByte);
    plan.fetchBytes += step.toByte - step.fromByte;
    ++plan.requests;
    plan.steps.push_back(step);
    i = j;
  }
  plan.worthIt = static_cast<double>(plan.fetchBytes + indexBytes) <=
                 options.worthShare * static_cast<double>(index.bz2Size);
  return plan;
}

}  // namespace DeltaPlan

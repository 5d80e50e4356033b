/*
 * Reorders the work list in place and closes it between phases. The two partitions share one
 * exchange walk and differ only in their test. Closing rebuilds the list without done entries, so
 * the old sentinel goes too and a fresh one ends what remains.
 */
#include "session/WorkList.h"

#include <cstdint>
#include <utility>

namespace WorkListOps {

namespace {
// Moves the entries satisfying pred to the front by exchanges; the others end
// up in the order the exchanges leave them (the order the checkers see).
template <class Pred>
void SwapWalk(WorkList& list, Pred pred) {
  size_t split = 0;
  while (split < list.size() && pred(list[split])) ++split;
  // Entries from split up to j fail pred, so each hit swaps with the first of them. Hits keep
  // their order, the others may not: a b X c Y becomes X Y a c b.
  for (size_t j = split + 1; j < list.size(); ++j) {
    if (pred(list[j])) {
      std::swap(list[split], list[j]);
      ++split;
    }
  }
}
}  // namespace

void PartitionCritical(WorkList& list) {
  SwapWalk(list, [](const File& f) { return f.critical; });
}

void PartitionBySize(WorkList& list) {
  SwapWalk(list, [](const File& f) { return f.size > kBigEntrySize; });
}

void AppendSentinel(WorkList& list) { list.push_back(Sentinel()); }

int64_t CloseWorkList(WorkList& list) {
  uint64_t total = 0;
  WorkList kept;
  kept.reserve(list.size() + 1);
  for (File& f : list) {
    if (f.size == kDoneSize) continue;
    // An entry of size 0 adds nothing here but stays in the list.
    if (f.size > 0) total = SaturatingAdd(total, static_cast<uint64_t>(f.size));
    kept.push_back(std::move(f));
  }
  list = std::move(kept);
  if (!list.empty()) AppendSentinel(list);
  return total > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(total);
}

uint64_t BytesToWrite(const WorkList& list) {
  uint64_t total = 0;
  for (const File& f : list) {
    if (IsSentinel(f) || f.size == kDoneSize) continue;
    // A rawSize of 0 counts as given; only a negative one falls back to size.
    const int64_t bytes = f.rawSize >= 0 ? f.rawSize : f.size;
    if (bytes > 0) total = SaturatingAdd(total, static_cast<uint64_t>(bytes));
  }
  return total;
}

}  // namespace WorkListOps

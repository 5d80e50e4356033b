/*
 * Checks how a work list is ordered and closed, using small lists whose resulting order is
 * compared as one string. The partitions swap entries in place and do not keep the order within
 * the later group, so the expected strings pin the exact swaps. The sentinel is appended before
 * the list is partitioned by size or closed.
 */
#include <gtest/gtest.h>

#include "session/WorkList.h"

namespace {

File Named(const char* name, int64_t size, bool critical = false) {
  File f;
  f.path = TextCodec::Ascii(name);
  f.size = size;
  f.critical = critical;
  return f;
}

std::string Order(const WorkList& list) {
  std::string out;
  // The sentinel has an empty path, so it shows up as a trailing blank in the result.
  for (const File& f : list) out += (out.empty() ? "" : " ") + TextCodec::Utf8(f.path);
  return out;
}

constexpr int64_t kMiB = 1048576;

TEST(SessionWorkList, PartitionCriticalOrders) {
  struct Case {
    std::vector<File> in;
    const char* expected;
  };
  // Each critical entry is swapped with the first one not yet placed. From N1 N2 C1 N3 C2, C1
  // changes places with N1 and then C2 with N2, which leaves C1 C2 N1 N3 N2.
  const Case cases[] = {
      {{Named("N1", 1), Named("N2", 1), Named("C1", 1, true), Named("N3", 1), Named("C2", 1, true)},
       "C1 C2 N1 N3 N2"},
      {{Named("N1", 1), Named("N2", 1), Named("N3", 1)}, "N1 N2 N3"},
      {{Named("C1", 1, true), Named("C2", 1, true)}, "C1 C2"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    WorkList list = c.in;
    WorkListOps::PartitionCritical(list);
    EXPECT_EQ(Order(list), c.expected);
  }
}

TEST(SessionWorkList, PartitionBySizeKeepsSentinelLastAndThresholdSmall) {
  WorkList list = {Named("a5", 5 * kMiB), Named("b12", 12 * kMiB), Named("c3", 3 * kMiB),
                   Named("d30", 30 * kMiB)};
  WorkListOps::AppendSentinel(list);
  WorkListOps::PartitionBySize(list);
  EXPECT_EQ(Order(list), "b12 d30 c3 a5 ");  // the sentinel's empty path ends the list
  EXPECT_TRUE(WorkListOps::IsSentinel(list.back()));

  // The threshold is 10 MiB, and an entry of exactly 10485760 bytes still counts as small. One
  // byte more moves it to the front.
  WorkList edge = {Named("exact", 10485760), Named("over", 10485761)};
  WorkListOps::PartitionBySize(edge);
  EXPECT_EQ(Order(edge), "over exact");

  WorkList empty;
  WorkListOps::PartitionBySize(empty);
  EXPECT_TRUE(empty.empty());
}

TEST(SessionWorkList, CloseDropsDoneEntriesSumsAndAppendsSentinel) {
  // A size of -1 marks an entry as done. It must be dropped before the sum, or it would take one
  // byte off the total.
  WorkList list = {Named("a", 3 * 1024 * kMiB), Named("done", -1), Named("b", 2 * 1024 * kMiB),
                   Named("c", 7)};
  WorkListOps::AppendSentinel(list);
  EXPECT_EQ(WorkListOps::CloseWorkList(list), int64_t{5} * 1024 * kMiB + 7);  // past 4 GiB
  EXPECT_EQ(Order(list), "a b c ");
  EXPECT_TRUE(WorkListOps::IsSentinel(list.back()));
  // Three open entries and a single sentinel.
  EXPECT_EQ(list.size(), 4u);

  // With no work left the sentinel goes too, so an empty list means that there is nothing to do.
  WorkList allDone = {Named("x", -1), Named("y", -1)};
  WorkListOps::AppendSentinel(allDone);
  EXPECT_EQ(WorkListOps::CloseWorkList(allDone), 0);
  EXPECT_TRUE(allDone.empty());
}

}  // namespace

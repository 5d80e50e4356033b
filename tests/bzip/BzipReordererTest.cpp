// In-order delivery: blocks finished by the pool in any order reach the sink
// in stream order, each only once every block before it is out.
#include <gtest/gtest.h>

#include <vector>

#include "bzip/Crc.h"
#include "bzip/Reorderer.h"

namespace {
using namespace bzip;

struct Recorder final : OutputSink {
  bool Output(const uint8_t* /*data*/, size_t /*size*/) override { return true; }
  void BlockDone(const Checkpoint& next) override { ends.push_back(next.bitOffset); }
  bool StreamDone() override {
    ++streams;
    return true;
  }
  std::vector<uint64_t> ends;
  int streams = 0;
};

ItemPtr Block(uint64_t end, uint32_t crc) {
  auto item = std::make_shared<StreamItem>();
  item->bytes.resize(BitReader::kPadding);
  item->end = end;
  item->work.storedCrc = crc;
  return item;
}

// What a worker leaves on a block it decoded (the pool has no threads here:
// the test plays them, on the delivering thread).
void Finish(const ItemPtr& block, uint32_t crc) {
  block->work.crc = crc;
  block->work.finished = true;
}

TEST(BzipReorderer, OutOfOrderCompletionIsDeliveredInStreamOrder) {
  WorkerPool pool(0);
  Reorderer order(pool);
  Recorder sink;
  order.Start(&sink);
  const std::vector<uint32_t> crcs = {0x11111111, 0x22222222, 0x33333333};
  std::vector<ItemPtr> blocks;
  uint32_t combined = 0;
  for (size_t i = 0; i < crcs.size(); ++i) {
    blocks.push_back(Block(100 * (i + 1), crcs[i]));
    order.Append(blocks.back());
    combined = CombineCrc(combined, crcs[i]);
  }
  auto end = std::make_shared<StreamItem>();
  end->kind = StreamItem::Kind::kEnd;
  end->storedCombined = combined;
  end->tentative = false;
  order.Append(end);

  // The last blocks finish first: nothing may go out before the first.
  for (size_t i : {size_t{2}, size_t{1}}) {
    Finish(blocks[i], crcs[i]);
    EXPECT_EQ(order.Deliver(Reorderer::Wait::kNone).kind, Reorderer::Event::Kind::kIdle);
    EXPECT_TRUE(sink.ends.empty());
  }
  Finish(blocks[0], crcs[0]);
  EXPECT_EQ(order.Deliver(Reorderer::Wait::kNone).kind, Reorderer::Event::Kind::kIdle);
  // In stream order, and the stream's CRC (which depends on the order) matched.
  EXPECT_EQ(sink.ends, (std::vector<uint64_t>{100, 200, 300}));
  EXPECT_EQ(sink.streams, 1);
  EXPECT_TRUE(order.Empty());
  EXPECT_EQ(order.Stream(), 2u);
}

TEST(BzipReorderer, ABlockWithAWrongCrcStopsDeliveryAtIt) {
  WorkerPool pool(0);
  Reorderer order(pool);
  Recorder sink;
  order.Start(&sink);
  const ItemPtr good = Block(100, 7);
  const ItemPtr bad = Block(200, 8);
  order.Append(good);
  order.Append(bad);
  Finish(bad, 9);
  Finish(good, 7);
  const Reorderer::Event e = order.Deliver(Reorderer::Wait::kAll);
  EXPECT_EQ(e.kind, Reorderer::Event::Kind::kFailed);
  EXPECT_EQ(e.code, kDataErrorCode);
  EXPECT_EQ(sink.ends, (std::vector<uint64_t>{100}));
}

}  // namespace

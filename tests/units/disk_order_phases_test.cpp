// The phases of reading in the disk's order, with no disk, no thread and
// no lock: when files are located, when the walk is waited for, when a
// sweep starts and ends, and when the places found tell nothing.
#include "disk_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace pelorin {
namespace {

using Phase = DiskOrder::Phase;
using Walk = DiskOrder::Walk;

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

DiskPlace At(std::uint64_t offset) { return {DiskPlace::Kind::kAt, offset}; }

// Locates file `number` at `offset`, as a reader would; whether the places still tell.
bool Locate(DiskOrder& order, std::uint64_t number, std::uint64_t offset, std::uint64_t size = 10) {
  EXPECT_TRUE(order.MayLocate(true));
  order.LocateClaimed();
  if (!order.Placed(At(offset))) return false;
  order.Add({offset, number, size});
  return true;
}

// The sweep's files in its order, taken one by one.
std::vector<std::uint64_t> Sweep(DiskOrder& order) {
  std::vector<std::uint64_t> taken;
  while (const DiskSweep::Located* next = order.Next(kNoLimit)) {
    taken.push_back(next->number);
    order.Pop();
  }
  return taken;
}

TEST(DiskOrder, APlanInListingOrderNeverLocates) {
  DiskOrder order(0, false);
  EXPECT_EQ(order.Now(), Phase::kListingOrder);
  EXPECT_FALSE(order.Locating());
  EXPECT_FALSE(order.MayLocate(true));
  EXPECT_FALSE(order.WaitsForWalk());
}

// Files located wait for the walk to list more, and are swept once it
// cannot: what ends a batch, each alone.
struct BatchCase {
  const char* name;
  Walk walk;
  bool paused;  // the walk listed nothing new for a moment
  bool waits;   // it waits for its directories to be closed
  bool sweeps;
};

class Batch : public testing::TestWithParam<BatchCase> {};

TEST_P(Batch, FilesLocatedAreSweptOnceTheWalkListsNoMore) {
  DiskOrder order(8, true);
  ASSERT_TRUE(Locate(order, 0, 500));
  ASSERT_TRUE(Locate(order, 1, 100));
  EXPECT_FALSE(order.MayLocate(false));  // nothing more listed
  if (GetParam().paused) order.WalkPaused();
  order.WalkWaits(GetParam().waits);
  EXPECT_EQ(order.StartSweep(GetParam().walk), GetParam().sweeps);
  EXPECT_EQ(order.Now(), GetParam().sweeps ? Phase::kSweeping : Phase::kWaitingForWalk);
  EXPECT_EQ(order.WaitsForWalk(), !GetParam().sweeps);
  EXPECT_EQ(order.Sweeping(), GetParam().sweeps);
}

INSTANTIATE_TEST_SUITE_P(DiskOrder, Batch,
                         testing::Values(BatchCase{"WalkListsOn", {}, false, false, false},
                                         BatchCase{"FailureAhead", {true, false, false}, false, false, true},
                                         BatchCase{"ListingEnded", {false, true, false}, false, false, true},
                                         BatchCase{"WalkWaitsForRoom", {false, false, true}, false, false, true},
                                         BatchCase{"WalkPaused", {}, true, false, true},
                                         BatchCase{"WalkWaitsForReaders", {}, false, true, true}),
                         [](const testing::TestParamInfo<BatchCase>& each) { return std::string(each.param.name); });

TEST(DiskOrder, ASweepWaitsForTheFilesBeingLocatedAndTakesThemInTheDisksOrder) {
  DiskOrder order(8, true);
  ASSERT_TRUE(Locate(order, 0, 900));
  ASSERT_TRUE(Locate(order, 1, 100));
  order.LocateClaimed();  // file 2 is being located
  EXPECT_FALSE(order.StartSweep({false, true, false}));
  EXPECT_EQ(order.Now(), Phase::kLocating);  // not waiting for the walk: for the locate
  ASSERT_TRUE(order.Placed(At(400)));
  order.Add({400, 2, 10});
  ASSERT_TRUE(order.StartSweep({false, true, false}));
  EXPECT_FALSE(order.MayLocate(true));  // no locating mid-sweep
  EXPECT_EQ(Sweep(order), (std::vector<std::uint64_t>{1, 2, 0}));
  EXPECT_EQ(order.Now(), Phase::kLocating);  // the sweep is over: locating again
  EXPECT_TRUE(order.Empty());
}

TEST(DiskOrder, ThePauseLastsOneSweep) {
  DiskOrder order(8, true);
  ASSERT_TRUE(Locate(order, 0, 1));
  order.WalkPaused();
  ASSERT_TRUE(order.StartSweep({}));
  EXPECT_EQ(Sweep(order), (std::vector<std::uint64_t>{0}));
  ASSERT_TRUE(Locate(order, 1, 2));
  EXPECT_FALSE(order.StartSweep({}));
  EXPECT_EQ(order.Now(), Phase::kWaitingForWalk);
}

TEST(DiskOrder, TheBytesLocatedAheadEndABatch) {
  DiskOrder order(8, true);
  ASSERT_TRUE(Locate(order, 0, 7, DiskOrder::kBytesLocatedAhead));
  EXPECT_FALSE(order.MayLocate(true));
  EXPECT_TRUE(order.StartSweep({}));
}

// Files at one place tell nothing: the one that shows it is read at once,
// those located before are swept a last time, and the rest read as listed.
TEST(DiskOrder, PlacesThatTellNothingEndInALastSweepThenListingOrder) {
  DiskOrder order(16, true);
  std::uint64_t number = 0;
  while (Locate(order, number, 0)) ++number;
  EXPECT_EQ(number + 1, PlaceTally::kSamePlacesToTell);
  EXPECT_EQ(order.Now(), Phase::kListingOrder);
  EXPECT_FALSE(order.MayLocate(true));
  ASSERT_TRUE(order.StartSweep({}));
  EXPECT_EQ(order.Now(), Phase::kLastSweep);
  std::vector<std::uint64_t> listed(number);
  for (std::uint64_t i = 0; i < number; ++i) listed[i] = i;
  EXPECT_EQ(Sweep(order), listed);
  EXPECT_EQ(order.Now(), Phase::kListingOrder);
  EXPECT_FALSE(order.Locating());
}

TEST(DiskOrder, ASweepStopsShortOfAFailure) {
  DiskOrder order(8, true);
  ASSERT_TRUE(Locate(order, 0, 300));
  ASSERT_TRUE(Locate(order, 3, 100));
  ASSERT_TRUE(order.StartSweep({true, false, false}));
  const DiskSweep::Located* next = order.Next(1);  // nothing past file 0 is needed
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->number, 0u);
  order.Pop();
  EXPECT_EQ(order.Next(1), nullptr);
  EXPECT_EQ(order.Now(), Phase::kLocating);
}

}  // namespace
}  // namespace pelorin

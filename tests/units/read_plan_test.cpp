// Which plan reads a drive, and in which order its files are claimed: the
// disk's where a head would seek between files, the listing's elsewhere.
#include "read_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "device_kind.h"
#include "read_block.h"

namespace pelorin {
namespace {

constexpr DeviceKind kKinds[] = {DeviceKind::kRotational, DeviceKind::kSolidState, DeviceKind::kNetwork,
                                 DeviceKind::kUnknown};

// What every plan promises its readers: reads and chunks of whole blocks,
// at least one reader, and no more readers while cached than in all.
void ExpectSound(const ReadPlan& plan) {
  EXPECT_GE(plan.readers, 1u);
  EXPECT_LE(plan.readersWhileCached, plan.readers);
  EXPECT_GT(plan.readSize, 0u);
  EXPECT_EQ(plan.readSize % kReadBlockSize, 0u);
  EXPECT_GT(plan.chunkSize, 0u);
  EXPECT_EQ(plan.chunkSize % kReadBlockSize, 0u);
}

struct Choice {
  DeviceKind kind;
  ClaimOrder order;
  bool several;  // readers
};

// A spinning disk is read by one reader in the order its files lie there;
// every other drive by several in the listing's, through the cache unless
// asked otherwise.
TEST(ReadPlan, ASpinningDiskIsReadInItsOwnOrderAndEveryOtherDriveInTheListings) {
  const Choice cases[] = {
      {DeviceKind::kRotational, ClaimOrder::kDiskPlace, false},
      {DeviceKind::kSolidState, ClaimOrder::kListing, true},
      {DeviceKind::kNetwork, ClaimOrder::kListing, true},
      {DeviceKind::kUnknown, ClaimOrder::kListing, true},
  };
  for (const Choice& c : cases) {
    SCOPED_TRACE(DeviceKindName(c.kind));
    const ReadPlan plan = PlanFor(c.kind);
    ExpectSound(plan);
    EXPECT_EQ(plan.order, c.order);
    EXPECT_EQ(plan.readers > 1, c.several);
    EXPECT_FALSE(plan.pastCache);
    // More than a block at once: a disk streams only so, and each call costs.
    EXPECT_GT(plan.readSize, kReadBlockSize);
  }
}

// Where reading is copying out of memory, one reader a core: never more
// than the cores, never none, and all of them where no fewer would do.
TEST(ReadPlan, SeveralReadersWhileCachedAreOneACore) {
  const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
  for (const DeviceKind kind : kKinds) {
    SCOPED_TRACE(DeviceKindName(kind));
    const ReadPlan plan = PlanFor(kind);
    if (plan.readers == 1) continue;
    EXPECT_GE(plan.readersWhileCached, 1u);
    EXPECT_EQ(plan.readersWhileCached, std::min(cores, plan.readers));
  }
}

// Past the cache every read waits on the device: all readers work, no
// hint fills the cache the reads go past, and the order stays. Where the
// reads reach the device, a drive read in parallel gets more readers and
// larger reads, in chunks of a read at least; where a process or a server
// answers them, the readers, reads and chunks stay, except on a spinning
// disk's one reader (below).
TEST(ReadPlan, PastTheCacheAllReadersWorkAndNoneHints) {
  for (const DeviceKind kind : kKinds) {
    for (const bool reachDevice : {true, false}) {
      SCOPED_TRACE(std::string(DeviceKindName(kind)) + (reachDevice ? ", reaching the device" : ", answered"));
      const ReadPlan through = PlanFor(kind);
      const ReadPlan past = PastCache(through, reachDevice);
      ExpectSound(past);
      EXPECT_TRUE(past.pastCache);
      EXPECT_EQ(past.readersWhileCached, 0u);
      EXPECT_FALSE(past.adviseChunks);
      EXPECT_EQ(past.order, through.order);
      EXPECT_GE(past.chunkSize, past.readSize);
      // Small files are read ahead only in the listing's order, reaching the device.
      EXPECT_EQ(past.readSmallFilesAhead, reachDevice && through.order == ClaimOrder::kListing);
      if (through.order == ClaimOrder::kDiskPlace) {
        EXPECT_EQ(past.readSize, through.readSize);
        continue;
      }
      if (reachDevice) {
        EXPECT_GT(past.readers, through.readers);
        EXPECT_GT(past.readSize, through.readSize);
      } else {
        EXPECT_EQ(past.readers, through.readers);
        EXPECT_EQ(past.readSize, through.readSize);
        EXPECT_EQ(past.chunkSize, through.chunkSize);
      }
      // Once past the cache is past it: asking again changes nothing.
      const ReadPlan again = PastCache(past, reachDevice);
      EXPECT_EQ(again.readers, past.readers);
      EXPECT_EQ(again.readSize, past.readSize);
      EXPECT_EQ(again.chunkSize, past.chunkSize);
    }
  }
}

// A plan of its own (a test's, a bench's) that names no readers or reads
// past the cache keeps its own there, even reaching the device; one that
// names them gets them, its chunks grown to hold one read.
TEST(ReadPlan, PastTheCacheAPlanKeepsWhatItDoesNotName) {
  const ReadPlan three{3, 4 * kReadBlockSize};
  const ReadPlan own = PastCache(three, true);
  EXPECT_EQ(own.readers, 3u);
  EXPECT_EQ(own.readSize, three.readSize);
  EXPECT_EQ(own.chunkSize, three.chunkSize);
  ReadPlan named = three;
  named.readersPastCache = 5;
  named.readSizePastCache = 8 * kReadBlockSize;
  const ReadPlan deeper = PastCache(named, true);
  ExpectSound(deeper);
  EXPECT_EQ(deeper.readers, 5u);
  EXPECT_EQ(deeper.readSize, 8 * kReadBlockSize);
  EXPECT_EQ(deeper.chunkSize, 8 * kReadBlockSize);
  const ReadPlan answered = PastCache(named, false);
  EXPECT_EQ(answered.readers, 3u);
  EXPECT_EQ(answered.readSize, three.readSize);
}

struct PastCachePlan {
  const char* what;
  ReadPlan through;
  unsigned readers;
  std::uint64_t chunkSize;
};

// A disk past the cache gets no read-ahead from the system: two readers
// take the sweep's next pieces of one read each in turn, so that the next
// request already waits. Only the disk's order with one reader gets them;
// one reader in the listing's order (where no thread can be had) stays one.
TEST(ReadPlan, PastTheCacheTheDisksOneReaderBecomesTwoTakingAReadEach) {
  ReadPlan diskOfThree = PlanFor(DeviceKind::kRotational);
  diskOfThree.readers = 3;
  const ReadPlan disk = PlanFor(DeviceKind::kRotational);
  const PastCachePlan cases[] = {
      {"the disk's order", disk, 2, disk.readSize},
      {"the disk's order, already with readers", diskOfThree, 3, diskOfThree.chunkSize},
      {"one reader in listing order", kOneReader, 1, kOneReader.chunkSize},
      {"already past the cache", PastCache(disk, true), 2, disk.readSize},
  };
  for (const PastCachePlan& c : cases) {
    SCOPED_TRACE(c.what);
    const ReadPlan past = PastCache(c.through, true);
    EXPECT_EQ(past.readers, c.readers);
    EXPECT_EQ(past.chunkSize, c.chunkSize);
    EXPECT_EQ(past.order, c.through.order);
  }
}

}  // namespace
}  // namespace pelorin

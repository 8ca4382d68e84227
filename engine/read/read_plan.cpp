#include "read_plan.h"

#include <algorithm>
#include <thread>

namespace pelorin {

namespace {

// Enough requests in flight to keep a solid-state device or a file server
// busy while every reader waits on one; more only adds threads.
constexpr unsigned kParallelReaders = 8;
// Where copying out of the page cache is the work, every system call costs:
// a reader asks for 128 KiB at once, which still stays in the processor's
// cache for the CRC that follows.
constexpr std::size_t kParallelReadSize = 8 * kReadBlockSize;
// A spinning disk streams at its rate only when asked for much at once.
constexpr std::size_t kDiskReadSize = 16 * kReadBlockSize;
// Past the cache each read waits on the device, and nothing reads ahead:
// what is in flight is only what the readers ask for. Measured on a
// host-cached virtual disk, cold, against 8 readers of 128 KiB: a tree of
// files of at most 128 KiB took 0.72x as long with 32 readers (24: 0.69x,
// 16: 0.76x), one file of 2 GiB about 0.7x with 32 MiB in flight, in any
// split of readers and read size. 32 readers of 1 MiB, one chunk each,
// have both; a request of 1 MiB is still one the device takes whole.
constexpr unsigned kPastCacheReaders = 32;
constexpr std::size_t kPastCacheReadSize = 64 * kReadBlockSize;

}  // namespace

ReadPlan PlanFor(DeviceKind kind) noexcept {
  ReadPlan plan;
  // A spinning disk seeks between files read at once: one reader sweeps it
  // in the order the files lie there, in reads that keep it streaming.
  if (!ReadsInParallel(kind)) {
    plan.order = ClaimOrder::kDiskPlace;
    plan.readSize = kDiskReadSize;
    return plan;
  }
  {
    plan.readers = kParallelReaders;
    plan.readersWhileCached = std::clamp(std::thread::hardware_concurrency(), 1u, kParallelReaders);
    plan.readSize = kParallelReadSize;
    plan.readersPastCache = kPastCacheReaders;
    plan.readSizePastCache = kPastCacheReadSize;
  }
  return plan;
}

ReadPlan PastCache(ReadPlan plan, bool reachDevice) noexcept {
  plan.pastCache = true;
  if (reachDevice && plan.readersPastCache > 0) {
    plan.readers = plan.readersPastCache;
    plan.readSmallFilesAhead = true;
  }
  if (reachDevice && plan.readSizePastCache > 0) {
    plan.readSize = plan.readSizePastCache;
    // A chunk asks for one read at least.
    plan.chunkSize = std::max<std::uint64_t>(plan.chunkSize, plan.readSize);
  }
  // Every read waits on the device: all readers work, none asks.
  plan.readersWhileCached = 0;
  // A hint would fill the cache the reads go past.
  plan.adviseChunks = false;
  if (plan.order == ClaimOrder::kDiskPlace && plan.readers == 1) {
    plan.readers = 2;
    plan.chunkSize = plan.readSize;
  }
  return plan;
}

}  // namespace pelorin

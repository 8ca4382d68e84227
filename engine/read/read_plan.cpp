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
  }
  return plan;
}

ReadPlan PastCache(ReadPlan plan) noexcept {
  plan.pastCache = true;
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

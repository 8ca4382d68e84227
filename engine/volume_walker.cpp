#include "volume_walker.h"

#include <memory>
#include <new>
#include <utility>

#include "crc32.h"
#include "descriptor_budget.h"
#include "descriptor_limit.h"
#include "detached_thread.h"
#include "device_kind.h"
#include "file_identity.h"
#include "ordered_reads.h"
#include "range_reader.h"
#include "walker.h"

namespace pelorin {

namespace {

// Fails a scan that never got to walk: the root itself is the failure.
void FailAtRoot(ScanWork& state, std::stop_source& stop, int error) {
  state.readError = true;
  state.errorCode = error;
  state.errorPath.clear();
  state.errorPath.push_back('.');  // assigning "." trips a false -Wrestrict in GCC 12
  stop.request_stop();
}

// The walk runs on a thread of its own and the readers on theirs, so that
// the outcome, once decided, waits on neither the walk nor any reader: this
// thread only awaits it. False, with `root` as it was, where the threads
// cannot be had: the caller then reads on this thread.
bool ScanWithReaders(UniqueFd& root, const FileIdentity& id, ScanWork& state, std::stop_source& stop,
                     const ReadPlan& plan, CrcFunction fold, const DescriptorBudget& budget) noexcept {
  struct Walk {
    UniqueFd root;
    FileIdentity id;
    std::shared_ptr<OrderedReads> readers;
    std::size_t descriptors = 0;
    ListingOrder order = ListingOrder::kListing;
    std::shared_ptr<const Exclusions> exclusions;
    std::shared_ptr<FileRecords> skipped;
  };
  std::shared_ptr<Walk> walk;
  try {
    walk = std::make_shared<Walk>(Walk{{}, id, nullptr, budget.walk, state.order, state.exclusions, state.skipped});
    walk->readers = std::make_shared<OrderedReads>(plan, fold, id, budget.files, state.crc, state.byteCount);
    walk->readers->ReportFilesTo(state.records, state.hash, state.budget);
    walk->readers->LimitReadsBy(state.limiter);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // From here a stop request ends the scan at once, whatever waits.
  const std::stop_callback onStop(stop.get_token(), [readers = walk->readers.get()] { readers->Abandon(); });
  if (OrderedReads::StartReaders(walk->readers) == 0) {
    walk->readers->Abandon();
    return false;
  }
  walk->root = std::move(root);
  const bool walking = StartDetached([walk] {
    try {
      // Everything the walk holds is closed before the listing ends: a
      // finished scan leaves no descriptor open.
      Walker(walk->readers, walk->descriptors, walk->order, walk->exclusions, walk->skipped)
          .Run(std::move(walk->root), walk->id);
    } catch (...) {
      walk->readers->SubmitFailure({}, ENOMEM);
    }
    walk->readers->EndOfListing();
  });
  if (!walking) {  // never started: the root is still there to walk here
    walk->readers->Abandon();
    root = std::move(walk->root);
    return false;
  }
  walk->readers->Await(state, stop);
  return true;
}

// `openError`: why the root could not be opened, where it could not.
void Scan(UniqueFd root, int openError, ScanWork& state, std::stop_source& stop, const ReadPlan& plan,
          CrcFunction fold) {
  // A root that is gone, replaced or not a directory has nothing to show:
  // that is a failure, not an empty drive.
  if (!root) {
    FailAtRoot(state, stop, openError != 0 ? openError : ENOENT);
    return;
  }
  const std::optional<FileIdentity> id = IdentifyFd(root.Get());
  if (!id || !id->isDirectory) {
    FailAtRoot(state, stop, id ? ENOTDIR : ENOENT);
    return;
  }
  // Memory is all there is to read: said so, as for any file system that
  // cannot be read past its cache. Where reads past it may be answered from
  // a cache all the same, they are still asked for (FUSE then asks its
  // process each time, not the kernel's copy), and said to be through one.
  const bool inMemory = !state.throughCache && KeepsFilesInMemory(root.Get());
  const bool reachDevice = !state.throughCache && !inMemory && ReadsPastCacheReachDevice(root.Get());
  if (inMemory || (!state.throughCache && !reachDevice)) state.readFromCache.store(true, std::memory_order_relaxed);
  ReadPlan drivePlan = plan;
  drivePlan.pastCache = false;
  if (!state.throughCache && !inMemory) drivePlan = PastCache(drivePlan, reachDevice);
  // Whatever the plan, no read-ahead hint where each would hold a thread
  // of the process or server answering the reads.
  drivePlan.adviseChunks = drivePlan.adviseChunks && ReadHintsHelp(root.Get());
  // Nor under a rate: a hint has the whole chunk read at the device's pace,
  // ahead of the reads that keep to the rate.
  drivePlan.adviseChunks = drivePlan.adviseChunks && !state.limiter;
  const DescriptorBudget budget = SplitDescriptors(DescriptorsLeft(), drivePlan.readers);
  if (drivePlan.readers > 0 && budget.files > 0 && ScanWithReaders(root, *id, state, stop, drivePlan, fold, budget))
    return;
  try {
    Walker(state, stop, fold, budget.walk + budget.files, drivePlan.pastCache).Run(std::move(root), *id);
  } catch (const std::bad_alloc&) {
    FailAtRoot(state, stop, ENOMEM);
  }
}

}  // namespace

ReadPlan PlanForDrive(Descriptor root) {
  return PlanFor(root != kNoDescriptor ? DeviceKindOf(root) : DeviceKind::kUnknown);
}

void ScanVolume(UniqueFd root, int openError, ScanWork& work, std::stop_source& stop, const ReadPlan& plan,
                CrcFunction fold) {
  Scan(std::move(root), openError, work, stop, plan, fold);
}

}  // namespace pelorin

#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>

#include "name_path.h"
#include "output_file.h"
#include "scan_request.h"
#include "tree_merge.h"

namespace pelorin {

// How the two scans of a compare ended, each with the bytes it read.
struct TreeScans {
  ScanResult first;
  ScanResult second;
  std::uint64_t firstBytes = 0;
  std::uint64_t secondBytes = 0;
};

// What each side of a compare has heard of so far, files read or not,
// and the first tree's folder being read: written by the scans' threads,
// read by any.
struct CompareCounts {
  // Each on a cache line of its own: the two sides' threads count at once.
  alignas(64) std::atomic<std::uint64_t> firstFiles{0};
  alignas(64) std::atomic<std::uint64_t> secondFiles{0};
  std::mutex folderLock;
  std::shared_ptr<const NameNode> folder;  // under folderLock
};

// Compares two trees by reading both at once, each scan on a thread of its
// own in name order (so copies made file by file come in one order), their
// files handed to `merge` through a bounded hand-off as they are read:
// memory holds what differs, never a list of every file. Both requests'
// order and records are set here; each goes on past what it cannot read,
// and names it. Where either scan fails, the other is stopped; `stop` ends
// both. Blocks until both have ended; `merge` is then finished only where
// both were done. `own`, if any, is a file the run writes, never read as
// either tree's. `counts`, if any, hears of every file as it comes.
TreeScans CompareTrees(ScanRequest first, ScanRequest second, ScanProgress& firstProgress, ScanProgress& secondProgress,
                       const std::stop_token& stop, TreeMerge& merge, const OutputFile* own = nullptr,
                       CompareCounts* counts = nullptr);

}  // namespace pelorin

#pragma once

#include <cstddef>
#include <cstdint>

#include "device_kind.h"
#include "read_block.h"

namespace pelorin {

// The order the files listed are read in: the listing's, or where each
// one's data lies on the disk, so that one reader sweeps a spinning disk
// rather than seek between files. Whatever the order, they are folded in
// the listing's.
enum class ClaimOrder : unsigned char { kListing, kDiskPlace };

// How a scan reads its files. Whatever the plan, the scan reads the same
// bytes in the same order and gives the same CRC, count and failure.
struct ReadPlan {
  // Files read at once. 1: one file at a time, in listing order. 0: no
  // reader thread, the walk reads each file itself, as it does where no
  // thread can be had.
  unsigned readers = 1;
  // With more than one reader, a file larger than this is read in chunks of
  // this size by several readers at once. A multiple of kReadBlockSize.
  std::uint64_t chunkSize = std::uint64_t{1} << 20;
  // Readers at work while the files are found in memory, where reading is
  // copying and more readers than cores only take turns; all `readers`
  // work while reads wait on the device. 0: all of them, always.
  unsigned readersWhileCached = 0;
  // Bytes each reader asks for at once, a multiple of kReadBlockSize. The
  // one reader reads kReadBlockSize blocks whatever this says.
  std::size_t readSize = kReadBlockSize;
  // Whether readers of one file at several places tell the system which
  // range each will read next. Where the file system is served by a
  // process or a server, each hint takes one of its threads.
  bool adviseChunks = true;
  ClaimOrder order = ClaimOrder::kListing;
  // Files read from the device past the system's cache, where their file
  // system allows. Set by the scan from its state.
  bool pastCache = false;
  // Readers, and bytes each asks for at once, where every read waits on the
  // device (see PastCache). 0: as above.
  unsigned readersPastCache = 0;
  std::size_t readSizePastCache = 0;
  // Past the cache, whether a small file none of whose pages is in memory
  // is read from the device through the cache, with the system's
  // read-ahead (see OpenFileForScan). Not in a disk's order, whose two
  // readers time their direct reads to the turning disk.
  bool readSmallFilesAhead = false;
};

inline constexpr ReadPlan kOneReader{};

// The plan for a drive on storage of this kind: one reader where parallel
// reads would make a disk seek between files, many elsewhere.
[[nodiscard]] ReadPlan PlanFor(DeviceKind kind) noexcept;

// `plan`, reading past the system's cache. There a disk gets no read-ahead
// from the system, so the disk's order brings its own: two readers take the
// next pieces of the sweep in turn, one read each, so that the next request
// already waits when one ends, and the disk never falls idle with its head
// just past the sector it is asked for next. Where the reads `reachDevice`,
// the plan's deeper readers and larger reads past the cache take over: the
// device, not the system's read-ahead, is then what keeps requests in
// flight. Where a process or a server answers them instead, each reader
// holds one of its threads, and the plan's readers stay.
[[nodiscard]] ReadPlan PastCache(ReadPlan plan, bool reachDevice) noexcept;

}  // namespace pelorin

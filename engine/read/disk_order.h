#pragma once

#include <cstddef>
#include <cstdint>

#include "disk_sweep.h"
#include "file_reader.h"

namespace pelorin {

// The order of reads on a spinning disk, as one phase at a time, with no
// I/O and no lock: its owner asks it under its own. Files are located as
// the walk lists them, until the window is full, the bytes located reach
// their bound, the listing ends or the walk waits or has listed nothing
// new for a moment; then the files located are read in one sweep across
// the disk, while the walk waits; then located again. Once the places
// found tell nothing, the files located are swept a last time and the rest
// read as listed.
class DiskOrder {
 public:
  enum class Phase : unsigned char {
    kLocating,        // files are located as the walk lists them
    kWaitingForWalk,  // for the walk to list more before a sweep
    kSweeping,        // the files located are read in the disk's order
    kLastSweep,       // the same, the places having stopped telling anything
    kListingOrder,    // files are read as listed
  };
  // The bytes of the files located and not yet read, at most: the most a
  // sweep reads before the fold moves on.
  static constexpr std::uint64_t kBytesLocatedAhead = std::uint64_t{1} << 30;

  // Room for `capacity` files located; `byDiskPlace` starts locating,
  // otherwise files are read as listed from the start.
  DiskOrder(std::size_t capacity, bool byDiskPlace)
      : sweep_(capacity), phase_(byDiskPlace ? Phase::kLocating : Phase::kListingOrder) {}

  [[nodiscard]] Phase Now() const noexcept { return phase_; }
  // Files are still located before they are read.
  [[nodiscard]] bool Locating() const noexcept { return phase_ <= Phase::kSweeping; }
  [[nodiscard]] bool Sweeping() const noexcept { return phase_ == Phase::kSweeping || phase_ == Phase::kLastSweep; }
  [[nodiscard]] bool WaitsForWalk() const noexcept { return phase_ == Phase::kWaitingForWalk; }
  // No file located is left to read.
  [[nodiscard]] bool Empty() const noexcept { return sweep_.Empty(); }

  // Whether a reader may locate the next file, `listed` when there is one to.
  [[nodiscard]] bool MayLocate(bool listed) const noexcept {
    return (phase_ == Phase::kLocating || phase_ == Phase::kWaitingForWalk) && listed &&
           sweep_.Bytes() < kBytesLocatedAhead;
  }
  void LocateClaimed() noexcept { ++underway_; }
  // A file claimed to be located was not (no file after all, or a failure).
  void LocateEnded() noexcept { --underway_; }
  // Where a file claimed to be located lies. False once the places tell
  // nothing: that file is read at once, and the rest as listed, once those
  // located are swept.
  bool Placed(const DiskPlace& place) noexcept;
  // The file placed, to be read in its sweep. Never past its room.
  void Add(const DiskSweep::Located& file) noexcept { sweep_.Add(file); }

  // What the walk does, which decides whether the files located wait for more.
  struct Walk {
    bool failureAhead = false;  // a failure found: nothing past it is needed
    bool listingEnded = false;
    bool waiting = false;  // for room in the window, or for readers to close its directories
  };
  // Outside a sweep, where no file is to be located: starts the sweep of
  // the files located, once no more are to come and none is being located.
  bool StartSweep(const Walk& walk) noexcept;
  // The next file of the sweep listed before `limit`; where none is, the
  // sweep is over and the walk lists on.
  [[nodiscard]] const DiskSweep::Located* Next(std::uint64_t limit) noexcept;
  // The file Next gave is taken.
  void Pop() noexcept { sweep_.Pop(); }

  // The walk listed nothing new for a moment: the files located are read all the same.
  void WalkPaused() noexcept { walkPaused_ = true; }
  // The walk waits for the readers to close some of its directories.
  void WalkWaits(bool waiting) noexcept { walkWaits_ = waiting; }

 private:
  DiskSweep sweep_;    // the files located, and the sweep
  PlaceTally places_;  // whether the places found so far tell anything
  Phase phase_;
  unsigned underway_ = 0;    // files being located: a sweep waits for them
  bool walkPaused_ = false;  // it listed nothing new for a moment
  bool walkWaits_ = false;   // for the readers to close some of its directories
};

}  // namespace pelorin

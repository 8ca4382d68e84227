#include "disk_order.h"

namespace pelorin {

bool DiskOrder::Placed(const DiskPlace& place) noexcept {
  --underway_;
  // Listing order from here on, once those located are read.
  if (Locating() && !places_.Tells(place)) phase_ = Phase::kListingOrder;
  return Locating();
}

bool DiskOrder::StartSweep(const Walk& walk) noexcept {
  const bool locating = Locating();
  const bool batchDone = !locating || sweep_.Bytes() >= kBytesLocatedAhead || walk.failureAhead || walk.listingEnded ||
                         walk.waiting || walkWaits_ || walkPaused_;
  if (locating) phase_ = batchDone ? Phase::kLocating : Phase::kWaitingForWalk;
  // A sweep takes every file located before it: none comes late, out of
  // its place (on a drive that cannot tell, out of listing order).
  if (!batchDone || underway_ > 0) return false;
  sweep_.Start();
  phase_ = locating ? Phase::kSweeping : Phase::kLastSweep;
  return true;
}

const DiskSweep::Located* DiskOrder::Next(std::uint64_t limit) noexcept {
  const DiskSweep::Located* next = sweep_.Peek(limit);
  if (next != nullptr) return next;
  sweep_.Finish();
  walkPaused_ = false;
  phase_ = phase_ == Phase::kSweeping ? Phase::kLocating : Phase::kListingOrder;
  return nullptr;
}

}  // namespace pelorin

/*
 * Files gather through Add, Start sorts them into one circular pass, and Peek and Pop hand them
 * out until Finish empties the list. The last place popped outlives Finish, so the next pass
 * resumes there. PlaceTally separately judges whether places are worth sorting by.
 */
#include "disk_sweep.h"

#include <algorithm>

namespace pelorin {

namespace {

bool Before(const DiskSweep::Located& a, const DiskSweep::Located& b) noexcept {
  return a.place != b.place ? a.place < b.place : a.number < b.number;
}

}  // namespace

DiskSweep::DiskSweep(std::size_t capacity) { files_.reserve(capacity); }

void DiskSweep::Add(const Located& file) noexcept {
  files_.push_back(file);
  bytes_ += file.size;
}

void DiskSweep::Start() noexcept {
  std::sort(files_.begin(), files_.end(), Before);
  // Places 10, 40, 70 with the last sweep ended at 40 become 40, 70, 10; number 0 keeps files at
  // 40 itself in front.
  std::rotate(files_.begin(), std::lower_bound(files_.begin(), files_.end(), Located{sweptTo_, 0, 0}, Before),
              files_.end());
  next_ = 0;
  sweeping_ = true;
}

const DiskSweep::Located* DiskSweep::Peek(std::uint64_t limit) noexcept {
  while (next_ < files_.size() && files_[next_].number >= limit) ++next_;  // past a failure: never needed
  return next_ < files_.size() ? &files_[next_] : nullptr;
}

void DiskSweep::Pop() noexcept {
  const Located& taken = files_[next_++];
  sweptTo_ = taken.place;
  bytes_ -= taken.size;
}

void DiskSweep::Finish() noexcept {
  // Keeps the reserved capacity, so later Adds need no allocation.
  files_.clear();
  // Files Peek passed over were never subtracted by Pop.
  bytes_ = 0;
  sweeping_ = false;
}

bool PlaceTally::Tells(const DiskPlace& place) noexcept {
  // A file system that cannot tell for one file will not for any.
  if (place.kind == DiskPlace::Kind::kUnknown) verdict_ = Verdict::kTellNothing;
  if (verdict_ != Verdict::kOpen || place.kind != DiskPlace::Kind::kAt) return verdict_ != Verdict::kTellNothing;
  // Places 5, 5, 9 settle it at the third file; eight 5s settle it the other way.
  if (same_ > 0 && place.offset != first_) {
    verdict_ = Verdict::kTell;
    return true;
  }
  first_ = place.offset;
  if (++same_ == kSamePlacesToTell) verdict_ = Verdict::kTellNothing;
  return verdict_ != Verdict::kTellNothing;
}

}  // namespace pelorin

#include "reader_width.h"

#include <algorithm>

namespace pelorin {

ReaderWidth::ReaderWidth(unsigned all, unsigned whileCached) noexcept
    : all_(std::max(all, 1u)),
      whileCached_(whileCached == 0 ? all_ : std::min(whileCached, all_)),
      asking_(whileCached_ < all_),
      width_(all_) {}

bool ReaderWidth::Observe(const RangeResult& read) noexcept {
  const Residence residence = read.residence;
  if (residence == Residence::kUnasked || !Asking()) return false;
  // Fewer readers pay only where copying bytes is the work: a file of less
  // than a block found in memory costs its system calls, which more readers
  // do share out.
  if (residence == Residence::kInMemory && read.length < kReadBlockSize) return false;
  unsigned width = width_;
  if (residence == Residence::kUnknown) {
    asking_.store(false, std::memory_order_relaxed);
    width = all_;
  } else {
    ++samples_;
    if (residence != Residence::kInMemory) ++waited_;
    if (samples_ < kSamplesPerChoice) return false;
    // A few waits in a row of reads from memory already leave a core idle.
    const bool waiting = waited_ * 8 >= samples_;
    samples_ = 0;
    waited_ = 0;
    width = waiting ? all_ : whileCached_;
  }
  const bool wider = width > width_;
  width_ = width;
  return wider;
}

}  // namespace pelorin

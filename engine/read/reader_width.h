#pragma once

#include <atomic>

#include "range_reader.h"

namespace pelorin {

// How many readers work at once. Reading from memory is copying: beyond one
// reader a core, readers only take turns. Reads that wait on the device
// want as many requests in flight as there are readers. The width follows
// where the last reads were found; a file system that cannot tell counts as
// waiting, with all readers, from then on. Used under its scan's lock,
// except Asking, which readers poll without it.
class ReaderWidth {
 public:
  static constexpr unsigned kSamplesPerChoice = 32;

  // `all` readers in all, `whileCached` of them while reads come from
  // memory; 0 for all of them always.
  ReaderWidth(unsigned all, unsigned whileCached) noexcept;

  [[nodiscard]] unsigned Width() const noexcept { return width_; }
  // Whether readers should tell where their first bytes came from.
  [[nodiscard]] bool Asking() const noexcept { return asking_.load(std::memory_order_relaxed); }
  // Takes note of one read; true where the width grew, so that readers
  // waiting may be woken.
  bool Observe(const RangeResult& read) noexcept;

 private:
  const unsigned all_;
  const unsigned whileCached_;
  // Asking stops once the file system turns out unable to tell: asking
  // again would cost a system call a file for nothing.
  std::atomic<bool> asking_;
  unsigned width_;
  unsigned samples_ = 0;  // reads since the width was last chosen
  unsigned waited_ = 0;   // of them, those not found in memory
};

}  // namespace pelorin

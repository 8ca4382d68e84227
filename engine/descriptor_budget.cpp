#include "descriptor_budget.h"

#include <algorithm>

namespace pelorin {

DescriptorBudget SplitDescriptors(std::size_t left, unsigned readers) noexcept {
  // Left to the rest of the process (the window's own threads); a few where
  // the limit is high, where it is tight as few as may be.
  const std::size_t others = left >= 64 ? 8 : 1;
  // More than this the walk never holds, nor do the readers need.
  constexpr std::size_t kEnough = 512;
  const std::size_t usable = std::min(left > others ? left - others : 0, kEnough);
  if (usable < kWalkDescriptorsAtLeast + 1) return {usable, 0};
  if (readers <= 1) return {usable - 1, 1};  // one reader holds one file
  // Readers hold a file each, and a large file stays open while others
  // read its chunks: twice as many as readers is all they can use.
  const std::size_t files =
      std::clamp<std::size_t>((usable - kWalkDescriptorsAtLeast) / 4, 1, std::size_t{2} * readers);
  return {usable - files, files};
}

}  // namespace pelorin

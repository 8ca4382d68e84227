#pragma once

#include <cstddef>

namespace pelorin {

// How one scan shares the descriptors it may open: the walk's (its open
// listings, the root, the readers' copies of listed directories, and the
// two a step back up the tree opens at once) and the readers' open files.
// Fixed at the start, so that neither side can take what the other needs:
// a low limit slows a scan, never fails it.
struct DescriptorBudget {
  std::size_t walk = 0;
  std::size_t files = 0;  // 0: the walk reads each file itself, one at a time
};

// The walk's least share: the root, its listing, one copy of it for the
// readers, and the two a step back up opens.
inline constexpr std::size_t kWalkDescriptorsAtLeast = 5;

// The budget for a scan by `readers` readers, from the descriptors the
// process has left (DescriptorsLeft()).
[[nodiscard]] DescriptorBudget SplitDescriptors(std::size_t left, unsigned readers) noexcept;

}  // namespace pelorin

#pragma once

#include <cstddef>

namespace pelorin {

// How many more files and directories this process may hold open now: its
// limit less what it already has open. Where the system sets no such limit,
// a number larger than any scan needs.
[[nodiscard]] std::size_t DescriptorsLeft() noexcept;

}  // namespace pelorin

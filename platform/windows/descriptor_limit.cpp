#include "descriptor_limit.h"

namespace pelorin {

// Handles are limited only by memory: far more than a scan holds.
std::size_t DescriptorsLeft() noexcept { return std::size_t{1} << 20; }

}  // namespace pelorin

#pragma once

#include <cstddef>

namespace pelorin {

// Every read of every file goes through one buffer of this size.
inline constexpr std::size_t kReadBlockSize = 16384;

}  // namespace pelorin

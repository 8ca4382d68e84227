/*
 * Passes on the system's milliseconds since start; the leading :: prevents self-recursion.
 */
#include "tick_count.h"

#include <windows.h>

namespace pelorin {

std::uint64_t GetTickCount64() noexcept { return ::GetTickCount64(); }

}  // namespace pelorin

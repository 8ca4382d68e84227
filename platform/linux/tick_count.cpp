/*
 * Joins the boot clock's seconds and nanoseconds into whole milliseconds: 2 s and 1,999,999 ns
 * give 2001.
 */
#include "tick_count.h"

#include <time.h>

namespace pelorin {

std::uint64_t GetTickCount64() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u;
}

}  // namespace pelorin

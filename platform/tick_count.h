#pragma once

#include <cstdint>

namespace pelorin {

// Milliseconds since the system started, from a monotonic 64-bit clock that
// never wraps in practice (the 32-bit count of old systems wrapped after 49.7
// days). Counts the time the machine was suspended too, like the system's
// uptime does.
std::uint64_t GetTickCount64() noexcept;

}  // namespace pelorin

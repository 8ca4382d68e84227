#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pelorin {

// The values of --max-duration and --max-bytes, read strictly: anything
// else than they say is refused (none), never taken in part.

// A whole number of seconds, minutes, hours or days, or several in a row
// from the largest: "90s", "30m", "2h", "1d", "1h30m"; a bare number is of
// seconds. More than zero, and at most a hundred years.
std::optional<std::chrono::seconds> ParseDuration(std::string_view text);
// A whole number of bytes, with a unit of 1000 (K, M, G, T, P) or of 1024
// (Ki, Mi, Gi, Ti, Pi), either with a B after it or none: "10G", "500MB",
// "4GiB", "1048576". More than zero, and no more than 64 bits hold.
std::optional<std::uint64_t> ParseByteCount(std::string_view text);

}  // namespace pelorin

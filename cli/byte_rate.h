#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pelorin {

// The rates --bwlimit takes, in bytes a second: below the least, a scan
// of any drive would take years; above the most, no drive is held back.
inline constexpr std::uint64_t kLeastByteRate = 100'000;
inline constexpr std::uint64_t kMostByteRate = 100'000'000'000;

// A rate as the command line gives it: a number of bytes a second, with a
// fraction of up to three digits if need be, and a suffix K, M, G (thousands, millions,
// billions, as disks are sold) or Ki, Mi, Gi (powers of 1024), either case,
// and nothing else: "50M", "1.5G", "800K", "64Mi", "2000000". Rounded
// down to whole bytes. None for anything else, or outside the rates above.
std::optional<std::uint64_t> ParseByteRate(std::string_view text) noexcept;

}  // namespace pelorin

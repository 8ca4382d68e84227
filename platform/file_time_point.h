#pragma once

#include <compare>
#include <cstdint>

namespace pelorin {

// A file's time as its file system keeps it: whole seconds since 1970 (UTC,
// negative before) and the nanoseconds into that second, kept apart so that
// any time a file system can hold is held exactly. A count of nanoseconds in
// 64 bits reaches only from 1677 to 2262; ext4 goes to 2446, btrfs and NTFS
// far past that.
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;  // below 1'000'000'000

  friend constexpr bool operator==(const FileTime&, const FileTime&) = default;
  friend constexpr std::strong_ordering operator<=>(const FileTime& a, const FileTime& b) {
    const std::strong_ordering bySeconds = a.seconds <=> b.seconds;
    return std::is_neq(bySeconds) ? bySeconds : a.nanoseconds <=> b.nanoseconds;
  }
};

// Windows counts in units of 100 ns since 1601 (FILETIME), always positive.
constexpr FileTime FileTimeOfWindowsTicks(std::uint64_t ticks) noexcept {
  constexpr std::uint64_t kTicksPerSecond = 10'000'000;
  constexpr std::int64_t kFrom1601To1970 = 11'644'473'600;  // seconds
  return {static_cast<std::int64_t>(ticks / kTicksPerSecond) - kFrom1601To1970,
          static_cast<std::uint32_t>(ticks % kTicksPerSecond * 100)};
}

}  // namespace pelorin

/*
 * Turns byte counts, paths and second counts into display text, each function working from its
 * arguments alone.
 */
#include "text.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "path_separator.h"

namespace pelorin {

std::string HumanBytes(double bytes) {
  static constexpr std::array<const char*, 6> kUnits = {"B", "kB", "MB", "GB", "TB", "PB"};
  std::size_t unit = 0;
  // Steps are of 1000, and the last unit takes whatever remains: 5e18 bytes give "5000 PB".
  while (bytes >= 1000 && unit + 1 < kUnits.size()) {
    bytes /= 1000;
    ++unit;
  }
  std::array<char, 32> text{};
  if (unit == 0) {
    std::snprintf(text.data(), text.size(), "%.0f B", bytes);
  } else {
    // Rounded after the unit is chosen, so 999999 bytes read "1000 kB", not "1.00 MB".
    std::snprintf(text.data(), text.size(),
                  bytes < 10    ? "%.2f %s"
                  : bytes < 100 ? "%.1f %s"
                                : "%.0f %s",
                  bytes, kUnits[unit]);
  }
  return text.data();
}

std::string ShownPath(std::string_view path) {
  std::string shown(path);
  // Done on the copy; the caller's path keeps its slashes.
  std::ranges::replace(shown, '/', kPathSeparator);
  return shown;
}

std::string FormatDuration(std::uint64_t seconds) {
  std::array<char, 32> text{};
  const auto hours = static_cast<unsigned long long>(seconds / 3600);
  // Whole hours drop out here: 3725 seconds are 62 minutes, so 2, giving "1:02:05".
  const auto minutes = static_cast<unsigned long long>(seconds / 60 % 60);
  const auto secs = static_cast<unsigned long long>(seconds % 60);
  if (hours > 0) {
    std::snprintf(text.data(), text.size(), "%llu:%02llu:%02llu", hours, minutes, secs);
  } else {
    std::snprintf(text.data(), text.size(), "%llu:%02llu", minutes, secs);
  }
  return text.data();
}

}  // namespace pelorin

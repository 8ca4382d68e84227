#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "escape_name.h"

namespace pelorin {

// A count of bytes in decimal units: "999 B", "1.23 MB", "45.6 GB".
std::string HumanBytes(double bytes);

// A manifest's path (names joined by "/") as messages show it: joined by
// the system's own separator, which the scan's own messages use.
std::string ShownPath(std::string_view path);

// Whole seconds as "0:07", "12:34" or "1:02:03".
std::string FormatDuration(std::uint64_t seconds);

}  // namespace pelorin

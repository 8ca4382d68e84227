#pragma once

#include <cstdint>
#include <string>

namespace pelorin {

// A count in the display pattern "# ### ### ##0": decimal digits in groups
// of three from the right, the first group holding all the rest, and always
// exactly three spaces between the four groups, even when the groups before
// them are empty ("   0", " 1 234 567"). For values from 0 below 10^18.
[[nodiscard]] std::string FormatCount(std::int64_t value);

}  // namespace pelorin

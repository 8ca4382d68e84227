#pragma once

namespace pelorin {

// Names in a path are joined by a backslash.
inline constexpr char kPathSeparator = '\\';

}  // namespace pelorin

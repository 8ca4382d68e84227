#pragma once

namespace pelorin {

// Names in a path are joined by a slash.
inline constexpr char kPathSeparator = '/';

}  // namespace pelorin

#pragma once

#include <cstdint>
#include <string>

namespace pelorin {

// The terminal's progress line: bytes done, percent of the drive's used
// space (when `usedSpace` is known, > 0), average speed, elapsed time and,
// with a percent, an estimate of what is left:
// "1.23 GB  45%  612 MB/s  0:02  ~0:03 left".
std::string ProgressLine(std::int64_t bytes, std::int64_t usedSpace, double elapsedSeconds);

// The line cut to fit `columns` (0: not known, left whole), short of the
// last column: a terminal that writes there wraps to the next row, and the
// redraw would then leave the old row behind.
std::string FitToColumns(std::string line, int columns);

}  // namespace pelorin

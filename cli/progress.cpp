#include "progress.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "text.h"

namespace pelorin {

std::string ProgressLine(std::int64_t bytes, std::int64_t usedSpace, double elapsedSeconds) {
  const double done = static_cast<double>(bytes);
  const double speed = elapsedSeconds > 0 ? done / elapsedSeconds : 0;
  std::string line = HumanBytes(done);
  if (usedSpace > 0) {
    // Used space counts allocated blocks, not contents: it can run short,
    // by far on a drive of sparse files, whose holes count as bytes. Past
    // what bytes * 100 holds, the used space is as large: divide it instead.
    constexpr std::int64_t kMostTimesHundred = std::numeric_limits<std::int64_t>::max() / 100;
    const std::int64_t percent = bytes >= usedSpace           ? 100
                                 : bytes <= kMostTimesHundred ? bytes * 100 / usedSpace
                                                              : bytes / (usedSpace / 100);
    line += "  " + std::to_string(percent) + "%";
  }
  line += "  " + HumanBytes(speed) + "/s";
  line += "  " + FormatDuration(static_cast<std::uint64_t>(elapsedSeconds));
  if (usedSpace > bytes && speed > 0) {
    const double left = static_cast<double>(usedSpace - bytes) / speed;
    line += "  ~" + FormatDuration(static_cast<std::uint64_t>(std::ceil(left))) + " left";
  }
  return line;
}

std::string FitToColumns(std::string line, int columns) {
  if (columns <= 0) return line;
  const auto room = static_cast<std::size_t>(columns - 1);
  if (line.size() > room) line.resize(room);  // the line is ASCII: a byte a column
  return line;
}

}  // namespace pelorin

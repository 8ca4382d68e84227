/*
 * Turns progress against a maximum into a whole percentage; both setters compare it before and
 * after, so their result tells whether the percentage changed, not whether the value did.
 */
#include "gauge_model.h"

#include <algorithm>
#include <limits>

namespace pelorin {

int GaugeModel::PercentDone() const noexcept {
  if (maxValue_ <= 0) return 0;
  const auto progress = static_cast<std::uint64_t>(progress_);
  const auto maximum = static_cast<std::uint64_t>(maxValue_);
  // Rounds down: 199 of 200 gives 99.
  if (progress <= std::numeric_limits<std::uint64_t>::max() / 100) return static_cast<int>(progress * 100 / maximum);
  // Beyond 2^64 / 100 units only the last digit could differ, and the
  // percentage cannot pass 100.
  return static_cast<int>(std::min<std::uint64_t>(progress / (maximum / 100), 100));
}

bool GaugeModel::SetMaxValue(std::int64_t value) noexcept {
  const int before = PercentDone();
  // Kept at 0 or more, since std::clamp in SetProgress is undefined with an upper bound below 0.
  maxValue_ = std::max<std::int64_t>(value, 0);
  progress_ = std::min(progress_, maxValue_);
  return PercentDone() != before;
}

bool GaugeModel::SetProgress(std::int64_t value) noexcept {
  const int before = PercentDone();
  progress_ = std::clamp<std::int64_t>(value, 0, maxValue_);
  return PercentDone() != before;
}

}  // namespace pelorin

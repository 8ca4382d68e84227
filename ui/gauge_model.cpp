#include "gauge_model.h"

#include <algorithm>

namespace pelorin {

// progress * 100 / max with no product wider than 64 bits, for any 64-bit
// limits: 100 taken bit by bit, the quotient and remainder kept apart.
int GaugeModel::PercentDone() const noexcept {
  if (maxValue_ <= 0) return 0;
  const auto progress = static_cast<std::uint64_t>(progress_);  // 0 .. max
  const auto maximum = static_cast<std::uint64_t>(maxValue_);   // below 2^63
  int quotient = 0;
  std::uint64_t remainder = 0;  // always below maximum
  for (int bit = 6; bit >= 0; --bit) {
    quotient *= 2;
    remainder *= 2;
    if (remainder >= maximum) {
      ++quotient;
      remainder -= maximum;
    }
    if (((100 >> bit) & 1) != 0) {
      remainder += progress;
      if (remainder >= maximum) {
        ++quotient;
        remainder -= maximum;
      }
    }
  }
  return quotient;
}

bool GaugeModel::SetMaxValue(std::int64_t value) noexcept {
  const int before = PercentDone();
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

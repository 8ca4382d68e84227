#pragma once

#include <cstdint>

namespace pelorin {

// What a progress gauge shows, whatever draws it: a maximum and a progress
// with 64-bit limits, so any drive size works, and the whole percentage
// done. A change matters to the drawing only when the percentage changes.
class GaugeModel {
 public:
  [[nodiscard]] std::int64_t MaxValue() const noexcept { return maxValue_; }
  [[nodiscard]] std::int64_t Progress() const noexcept { return progress_; }
  // Progress * 100 / MaxValue, truncated; 0 when MaxValue is 0.
  [[nodiscard]] int PercentDone() const noexcept;
  // A maximum below 0 counts as 0; a progress above it is lowered to it.
  // Both return whether the percentage changed.
  bool SetMaxValue(std::int64_t value) noexcept;
  // Clamped to 0 .. MaxValue.
  bool SetProgress(std::int64_t value) noexcept;

 private:
  std::int64_t maxValue_ = 100;
  std::int64_t progress_ = 0;
};

}  // namespace pelorin

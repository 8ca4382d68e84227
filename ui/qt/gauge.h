#pragma once

#include <QWidget>
#include <cstdint>

#include "gauge_model.h"

namespace pelorin {

// A horizontal progress gauge: single border, white background, black fill
// from the left, and the percentage centred, drawn inverted over the fill.
// Limits are 64-bit, so any drive size works, and it repaints only when the
// whole percentage changes.
class TGauge final : public QWidget {
  Q_OBJECT

 public:
  explicit TGauge(QWidget* parent = nullptr);

  [[nodiscard]] std::int64_t MinValue() const noexcept { return 0; }
  [[nodiscard]] std::int64_t MaxValue() const noexcept { return model_.MaxValue(); }
  [[nodiscard]] std::int64_t Progress() const noexcept { return model_.Progress(); }
  // Progress * 100 / MaxValue, truncated; 0 when MaxValue is 0.
  [[nodiscard]] int PercentDone() const noexcept { return model_.PercentDone(); }

  // A maximum below 0 counts as 0; a progress above it is lowered to it.
  void SetMaxValue(std::int64_t value);
  // Clamped to 0 .. MaxValue.
  void SetProgress(std::int64_t value);

  [[nodiscard]] QSize sizeHint() const override { return {309, 17}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  GaugeModel model_;
};

}  // namespace pelorin

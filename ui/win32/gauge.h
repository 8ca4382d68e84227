#pragma once

#include <windows.h>

#include <cstdint>

#include "gauge_model.h"

namespace pelorin {

// A horizontal progress gauge: single border, white background, black fill
// from the left, and the percentage centred, drawn inverted over the fill.
// It repaints only when the whole percentage changes.
class TGauge {
 public:
  TGauge() = default;
  TGauge(const TGauge&) = delete;
  TGauge& operator=(const TGauge&) = delete;

  // Makes its window, a child of `parent`; the parent destroys it.
  void Create(HWND parent, HINSTANCE instance);
  [[nodiscard]] HWND Window() const noexcept { return window_; }

  [[nodiscard]] std::int64_t MaxValue() const noexcept { return model_.MaxValue(); }
  [[nodiscard]] int PercentDone() const noexcept { return model_.PercentDone(); }
  void SetMaxValue(std::int64_t value);
  void SetProgress(std::int64_t value);

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void Paint();

  HWND window_ = nullptr;
  HFONT font_ = nullptr;  // the window's, not owned
  GaugeModel model_;
};

}  // namespace pelorin

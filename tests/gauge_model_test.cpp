// The gauge's arithmetic, shared by every window: clamping, the whole
// percentage, and whether a change needs a repaint.
#include "gauge_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace pelorin {
namespace {

constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

TEST(GaugeModel, PercentIsTruncatedAndClampedWithinItsLimits) {
  const struct {
    std::int64_t max;
    std::int64_t progress;
    std::int64_t shownProgress;
    int percent;
  } cases[] = {
      {100, 0, 0, 0},
      {100, 99, 99, 99},
      {100, 100, 100, 100},
      {100, 250, 100, 100},
      {100, -5, 0, 0},
      {0, 10, 0, 0},  // no maximum: 0 %
      {3, 1, 1, 33},
      {3, 2, 2, 66},
      {1 << 30, (1 << 30) - 1, (1 << 30) - 1, 99},
      {kMax64, kMax64 / 2, kMax64 / 2, 49},  // far past 2^64 / 100: no overflow
      {kMax64, kMax64 - 1, kMax64 - 1, 99},
  };
  for (const auto& c : cases) {
    GaugeModel gauge;
    gauge.SetMaxValue(c.max);
    gauge.SetProgress(c.progress);
    EXPECT_EQ(gauge.Progress(), c.shownProgress) << c.max << " " << c.progress;
    EXPECT_EQ(gauge.PercentDone(), c.percent) << c.max << " " << c.progress;
  }
}

TEST(GaugeModel, OnlyAChangedPercentAsksForARepaint) {
  GaugeModel gauge;
  EXPECT_EQ(gauge.MaxValue(), 100);
  EXPECT_FALSE(gauge.SetMaxValue(5000));  // 0 % before and after
  for (int p = 1; p < 50; ++p) EXPECT_FALSE(gauge.SetProgress(p));
  EXPECT_TRUE(gauge.SetProgress(50));  // 1 %
  EXPECT_TRUE(gauge.SetMaxValue(25));  // progress lowered to 25: 100 %
  EXPECT_EQ(gauge.Progress(), 25);
  EXPECT_TRUE(gauge.SetMaxValue(-7));  // counts as 0, and shows 0 %
  EXPECT_EQ(gauge.MaxValue(), 0);
  EXPECT_EQ(gauge.Progress(), 0);
}

}  // namespace
}  // namespace pelorin

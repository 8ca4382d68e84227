#pragma once

#include <algorithm>
#include <mutex>
#include <stop_token>

#include "read_limiter.h"

namespace pelorin::test {

// A clock for a ReadLimiter that stands still but for the sleeps: each
// moves it on to when its sleeper was due, as the readers' sleeps would if
// nothing else ran. Its time is then what the bytes taken cost at the rate.
class HandClock final : public PaceClock {
 public:
  explicit HandClock(TokenBucket::Time start) : now_(start) {}
  TokenBucket::Time Now() noexcept override {
    const std::lock_guard lock(mutex_);
    return now_;
  }
  bool SleepUntil(TokenBucket::Time until, const std::stop_token& stop) noexcept override {
    const std::lock_guard lock(mutex_);
    ++sleeps_;
    if (stop.stop_requested()) return false;
    now_ = std::max(now_, until);
    return true;
  }
  unsigned Sleeps() {
    const std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  std::mutex mutex_;
  TokenBucket::Time now_;
  unsigned sleeps_ = 0;
};

}  // namespace pelorin::test

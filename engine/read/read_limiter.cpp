/*
 * Paces reads to one byte rate shared by many threads. Take books the bytes in the token bucket
 * under the lock, learns when they fall due, and sleeps until then; Settle later corrects the
 * booking by what was delivered. A stop request cuts the sleep short and makes Take return false.
 */
#include "read_limiter.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <utility>

namespace pelorin {

namespace {

class SteadyClock final : public PaceClock {
 public:
  TokenBucket::Time Now() noexcept override { return std::chrono::steady_clock::now().time_since_epoch(); }

  bool SleepUntil(TokenBucket::Time until, const std::stop_token& stop) noexcept override {
    const std::chrono::steady_clock::time_point due(std::chrono::ceil<std::chrono::steady_clock::duration>(until));
    // A condition of this sleep's own: a stop wakes only the readers it ends.
    std::mutex mutex;
    std::condition_variable woken;
    bool stopped = false;
    // Registered before the lock is taken: if a stop was already requested, the callback runs at
    // once in this thread and locks the mutex itself.
    const std::stop_callback onStop(stop, [&] {
      const std::lock_guard lock(mutex);
      stopped = true;
      woken.notify_all();
    });
    std::unique_lock lock(mutex);
    woken.wait_until(lock, due, [&stopped] { return stopped; });
    return !stopped;
  }
};

}  // namespace

std::unique_ptr<PaceClock> SteadyPaceClock() { return std::make_unique<SteadyClock>(); }

ReadLimiter::ReadLimiter(std::uint64_t bytesPerSecond, std::unique_ptr<PaceClock> clock)
    : rate_(bytesPerSecond),
      clock_(std::move(clock)),
      bucket_(bytesPerSecond, bytesPerSecond / kBurstsPerSecond, clock_->Now()) {}

bool ReadLimiter::Take(std::uint64_t bytes, const std::stop_token& stop) noexcept {
  if (bytes == 0) return true;
  TokenBucket::Time due;
  TokenBucket::Time now;
  {
    const std::lock_guard lock(mutex_);
    // Read under the lock, so that the bucket is handed times in order.
    now = clock_->Now();
    due = bucket_.Take(bytes, now);
  }
  // Asleep without the lock: the next reader takes its turn behind this one
  // and sleeps as long again.
  return due <= now || clock_->SleepUntil(due, stop);
}

// At 1000000 bytes a second the burst is 50000: three blocks of 16384, so 49152.
std::uint64_t ReadLimiter::MostPerRead(std::uint64_t block) const noexcept {
  const std::uint64_t burst = rate_ / kBurstsPerSecond;
  return block == 0 ? burst : std::max<std::uint64_t>(burst / block, 1) * block;
}

void ReadLimiter::Settle(std::int64_t difference) noexcept {
  if (difference == 0) return;
  const std::lock_guard lock(mutex_);
  bucket_.Settle(difference);
}

}  // namespace pelorin

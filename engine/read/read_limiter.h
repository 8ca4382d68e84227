#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>

#include "token_bucket.h"

namespace pelorin {

// Time as a limiter sees it, and the sleep it waits with: the steady clock
// in a scan, one moved by hand in a test.
class PaceClock {
 public:
  PaceClock() = default;
  PaceClock(const PaceClock&) = delete;
  PaceClock& operator=(const PaceClock&) = delete;
  virtual ~PaceClock() = default;

  [[nodiscard]] virtual TokenBucket::Time Now() noexcept = 0;
  // Sleeps until `until`; false, as soon as it is, where `stop` is
  // requested first.
  virtual bool SleepUntil(TokenBucket::Time until, const std::stop_token& stop) noexcept = 0;
};

// The steady clock, asleep on a condition a stop request wakes.
[[nodiscard]] std::unique_ptr<PaceClock> SteadyPaceClock();

// One rate for every reader of a run, both trees of a compare included:
// each takes the bytes of a read request before it asks for them, and
// sleeps while the rate says they are not yet due. Thread-safe; shared by
// the readers, which may outlive the scan that started them.
class ReadLimiter {
 public:
  // What the bucket holds at most: a twentieth of a second at the rate, so
  // that readers that were idle catch up little beyond it.
  static constexpr std::uint64_t kBurstsPerSecond = 20;

  explicit ReadLimiter(std::uint64_t bytesPerSecond, std::unique_ptr<PaceClock> clock = SteadyPaceClock());

  // Waits until `bytes` may be read. False where `stop` is requested while
  // it waits: the run is ending, and the read is not to be made.
  bool Take(std::uint64_t bytes, const std::stop_token& stop) noexcept;
  // What the read delivered beyond (or short of) what was taken for it.
  void Settle(std::int64_t difference) noexcept;

  [[nodiscard]] std::uint64_t Rate() const noexcept { return rate_; }
  // The most a read request should ask for at this rate: what the bucket
  // holds, in whole blocks of `block`, and one block at least. At a low
  // rate a reader then waits for its turn a little at a time, and stops
  // and yields as often, rather than for a long read all at once.
  [[nodiscard]] std::uint64_t MostPerRead(std::uint64_t block) const noexcept;

 private:
  const std::uint64_t rate_;
  std::unique_ptr<PaceClock> clock_;
  std::mutex mutex_;
  TokenBucket bucket_;
};

}  // namespace pelorin

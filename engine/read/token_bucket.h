#pragma once

#include <chrono>
#include <cstdint>

namespace pelorin {

// The arithmetic of a rate limit on bytes: a bucket that fills at `rate`
// bytes a second up to `burst` bytes, which a reader draws from before it
// asks for its bytes. A request larger than what the bucket holds is let
// through once the bucket would have refilled to pay for it, so a read of
// any size waits only as long as its bytes take at the rate. No clock of
// its own: the time is passed in, which makes it exact to test. Not
// thread-safe: ReadLimiter holds it under a lock.
class TokenBucket {
 public:
  using Time = std::chrono::duration<double, std::nano>;

  // `rate` and `burst` are at least one byte. Empty at `now`: a run reads
  // no faster than the rate from its first byte on.
  TokenBucket(std::uint64_t rate, std::uint64_t burst, Time now) noexcept;

  // Takes `bytes` at `now`; returns when they may be read: `now` or before
  // where the bucket holds them, else the time it will have refilled to.
  // Whoever takes next waits behind them.
  Time Take(std::uint64_t bytes, Time now) noexcept;
  // Corrects what was taken by `difference` bytes once the read is done:
  // more delivered than taken (a file grown) is owed by the next taker;
  // fewer (the end of a file, a failure) is given back, never past full.
  void Settle(std::int64_t difference) noexcept;

  [[nodiscard]] std::uint64_t Rate() const noexcept { return rate_; }
  [[nodiscard]] std::uint64_t Burst() const noexcept { return burst_; }

 private:
  [[nodiscard]] Time Cost(double bytes) const noexcept;

  std::uint64_t rate_;
  std::uint64_t burst_;
  // The time the bucket is (or will be) empty at: it holds `rate` bytes a
  // second since, up to `burst`. Kept as one time rather than a count and
  // a time, so that filling is a comparison rather than a sum.
  Time empty_;
};

}  // namespace pelorin

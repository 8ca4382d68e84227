#include "token_bucket.h"

#include <algorithm>

namespace pelorin {

TokenBucket::TokenBucket(std::uint64_t rate, std::uint64_t burst, Time now) noexcept
    : rate_(std::max<std::uint64_t>(rate, 1)), burst_(std::max<std::uint64_t>(burst, 1)), empty_(now) {}

TokenBucket::Time TokenBucket::Cost(double bytes) const noexcept {
  return Time(bytes * 1e9 / static_cast<double>(rate_));
}

TokenBucket::Time TokenBucket::Take(std::uint64_t bytes, Time now) noexcept {
  // A full bucket stays full: it was empty a burst's time ago at the latest.
  empty_ = std::max(empty_, now - Cost(static_cast<double>(burst_))) + Cost(static_cast<double>(bytes));
  return empty_;
}

void TokenBucket::Settle(std::int64_t difference) noexcept {
  // Given back past full is capped by the next Take, which fills no higher.
  empty_ += Cost(static_cast<double>(difference));
}

}  // namespace pelorin

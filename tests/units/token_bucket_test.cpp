// The arithmetic of the rate every read keeps to, on a clock moved by hand.
#include "token_bucket.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace pelorin {
namespace {

using Time = TokenBucket::Time;

// Seconds as the bucket's time.
Time Seconds(double seconds) { return Time(seconds * 1e9); }

// Due times are sums of doubles: equal to a nanosecond's thousandth.
void ExpectDue(Time got, Time expected) { EXPECT_NEAR(got.count(), expected.count(), 1e-3) << "ns"; }
void ExpectDueBy(Time got, Time latest) { EXPECT_LE(got.count(), latest.count() + 1e-3) << "ns"; }

TEST(TokenBucket, AFullBucketLetsItsBurstThroughAtOnceAndTheRestAtTheRate) {
  struct Case {
    std::uint64_t rate;
    std::uint64_t burst;
    std::uint64_t request;
    unsigned requests;
  };
  for (const Case c : {Case{50'000'000, 2'500'000, 16384, 1000}, Case{1'000'000, 50'000, 1 << 20, 7},
                       Case{100'000, 5'000, 1, 20'000}, Case{3, 1, 2, 9}}) {
    SCOPED_TRACE(testing::Message() << "rate " << c.rate << " burst " << c.burst << " request " << c.request);
    // Full after a while idle.
    TokenBucket bucket(c.rate, c.burst, Seconds(0));
    const Time start = Seconds(1000);
    std::uint64_t taken = 0;
    for (unsigned i = 0; i < c.requests; ++i) {
      taken += c.request;
      // All at the same moment: each request waits behind those before it.
      const Time due = bucket.Take(c.request, start);
      const double owed = taken > c.burst ? static_cast<double>(taken - c.burst) : 0.0;
      if (owed == 0.0) {
        ExpectDueBy(due, start);
      } else {
        ExpectDue(due, start + Seconds(owed / static_cast<double>(c.rate)));
      }
    }
  }
}

TEST(TokenBucket, AnIdleBucketFillsNoHigherThanItsBurst) {
  const std::uint64_t rate = 1'000'000;
  const std::uint64_t burst = 50'000;
  const Time start = Seconds(5);
  TokenBucket bucket(rate, burst, start);
  // Empty as it starts: the first byte already waits its turn.
  ExpectDue(bucket.Take(burst + 1000, start), start + Seconds(0.051));
  // An hour idle is worth one burst, no more.
  const Time later = start + Seconds(3600);
  ExpectDue(bucket.Take(burst + 250'000, later), later + Seconds(0.25));
  // Half refilled after half the burst's time, since the last one was due.
  const Time due = later + Seconds(0.25);
  const Time half = due + Seconds(0.025);
  ExpectDue(bucket.Take(burst / 2, half), half);
  ExpectDue(bucket.Take(1000, half), half + Seconds(0.001));
}

TEST(TokenBucket, SettlingOwesWhatWasReadBeyondAndGivesBackWhatWasNot) {
  const std::uint64_t rate = 1'000'000;
  const std::uint64_t burst = 10'000;
  TokenBucket bucket(rate, burst, Seconds(0));
  const Time start = Seconds(1);  // full by then
  ExpectDue(bucket.Take(110'000, start), start + Seconds(0.1));
  // Only 60,000 came: 50,000 given back, and the next waits for less.
  bucket.Settle(-50'000);
  ExpectDue(bucket.Take(100'000, start), start + Seconds(0.15));
  // 20,000 more than taken came: the next taker pays for them.
  bucket.Settle(20'000);
  ExpectDue(bucket.Take(30'000, start), start + Seconds(0.2));
  // Given back far past full, the bucket still holds only its burst.
  bucket.Settle(-1'000'000'000);
  ExpectDue(bucket.Take(burst + 5000, start), start + Seconds(0.005));
}

TEST(TokenBucket, NoRateOrBurstBelowOneByte) {
  TokenBucket bucket(0, 0, Seconds(0));
  EXPECT_EQ(bucket.Rate(), 1u);
  EXPECT_EQ(bucket.Burst(), 1u);
  ExpectDue(bucket.Take(3, Seconds(0)), Seconds(3));
  ExpectDue(bucket.Take(3, Seconds(100)), Seconds(102));
}

}  // namespace
}  // namespace pelorin

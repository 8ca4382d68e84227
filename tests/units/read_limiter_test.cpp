// One rate shared by many readers: what they read together keeps to it,
// and a reader asleep for its turn wakes when the run is stopped.
#include "read_limiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "hand_clock.h"

namespace pelorin {
namespace {

using test::HandClock;
using Time = TokenBucket::Time;

TEST(ReadLimiter, ManyReadersTogetherReadAtTheRate) {
  constexpr std::uint64_t kRate = 50'000'000;
  constexpr unsigned kReaders = 8;
  constexpr unsigned kReadsEach = 2000;
  constexpr std::uint64_t kRead = 16384;
  const Time start(1e12);
  auto owned = std::make_unique<HandClock>(start);
  HandClock& clock = *owned;
  ReadLimiter limiter(kRate, std::move(owned));
  std::vector<std::jthread> readers;
  for (unsigned r = 0; r < kReaders; ++r)
    readers.emplace_back([&limiter] {
      const std::stop_token never;
      for (unsigned i = 0; i < kReadsEach; ++i) ASSERT_TRUE(limiter.Take(kRead, never));
    });
  readers.clear();
  // Every byte waited its turn, whoever read it: the bucket starts empty.
  const double bytes = double{kReaders} * kReadsEach * kRead;
  EXPECT_NEAR((clock.Now() - start).count(), bytes / kRate * 1e9, 1.0);
  EXPECT_EQ(clock.Sleeps(), kReaders * kReadsEach);
}

TEST(ReadLimiter, WhatAReadGivesBackIsReadByTheNextAndWhatItOwesIsPaidByIt) {
  constexpr std::uint64_t kRate = 1'000'000;
  const Time start(0);
  auto owned = std::make_unique<HandClock>(start);
  HandClock& clock = *owned;
  ReadLimiter limiter(kRate, std::move(owned));
  const std::stop_token never;
  const std::uint64_t burst = kRate / ReadLimiter::kBurstsPerSecond;
  ASSERT_TRUE(limiter.Take(burst, never));
  EXPECT_NEAR((clock.Now() - start).count(), 0.05e9, 1.0);
  // Only 10,000 were delivered: the rest is back for the next, at once.
  limiter.Settle(-40'000);
  ASSERT_TRUE(limiter.Take(40'000, never));
  EXPECT_EQ(clock.Sleeps(), 1u);
  ASSERT_TRUE(limiter.Take(100'000, never));
  EXPECT_NEAR((clock.Now() - start).count(), 0.15e9, 1.0);
  // 50,000 more came than were taken (a file grown): the next pays.
  limiter.Settle(50'000);
  ASSERT_TRUE(limiter.Take(1, never));
  EXPECT_NEAR((clock.Now() - start).count(), 0.200001e9, 1.0);
  // A read that takes nothing never waits, however much is owed.
  limiter.Settle(1'000'000);
  const unsigned sleeps = clock.Sleeps();
  ASSERT_TRUE(limiter.Take(0, never));
  EXPECT_EQ(clock.Sleeps(), sleeps);
}

TEST(ReadLimiter, AReadAsksForNoMoreThanTheBucketHoldsInWholeBlocks) {
  struct Case {
    std::uint64_t rate;
    std::uint64_t block;
    std::uint64_t blocks;  // the twentieth of a second's bytes, in whole blocks; one at least
  };
  for (const Case c : {Case{100'000, 16384, 1}, Case{50'000'000, 16384, 152}, Case{1'000'000'000, 16384, 3051},
                       Case{2'000'000, 4096, 24}}) {
    const ReadLimiter limiter(c.rate);
    EXPECT_EQ(limiter.MostPerRead(c.block), c.blocks * c.block) << c.rate;
  }
}

TEST(ReadLimiter, AReaderSleepsForItsTurnOnTheSteadyClock) {
  constexpr std::uint64_t kRate = 1'000'000;
  ReadLimiter limiter(kRate);
  const std::stop_token never;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(limiter.Take(kRate / ReadLimiter::kBurstsPerSecond, never));
  ASSERT_TRUE(limiter.Take(100'000, never));
  // At least its bytes' time at the rate; how much more is the machine's.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
}

TEST(ReadLimiter, AReaderAsleepForItsTurnWakesOnStop) {
  // Its turn would come in ten thousand seconds at this rate.
  constexpr std::uint64_t kRate = 100'000;
  ReadLimiter limiter(kRate);
  std::stop_source stop;
  ASSERT_TRUE(limiter.Take(kRate / ReadLimiter::kBurstsPerSecond, stop.get_token()));
  bool taken = true;
  std::jthread reader([&] { taken = limiter.Take(std::uint64_t{1} << 30, stop.get_token()); });
  // Asleep by now, or about to be: either way the stop ends its wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop.request_stop();
  reader.join();
  EXPECT_FALSE(taken);
  // Stopped already, a reader that would wait does not.
  EXPECT_FALSE(limiter.Take(1, stop.get_token()));
}

}  // namespace
}  // namespace pelorin

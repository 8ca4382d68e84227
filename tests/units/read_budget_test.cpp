// A run's budget, asked as each file is about to be begun: what it lets
// begin, where it stops, and that a stop holds for every file asked after.
#include "read_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

namespace pelorin {
namespace {

// The files begun of a row of sizes asked in turn, and so the bytes begun.
struct Asked {
  std::vector<bool> begun;
  std::uint64_t bytes = 0;
};

Asked AskInTurn(ReadBudget& budget, const std::vector<std::uint64_t>& sizes) {
  Asked asked;
  for (const std::uint64_t size : sizes) {
    asked.begun.push_back(budget.Admit(size));
    if (asked.begun.back()) asked.bytes += size;
  }
  return asked;
}

TEST(ReadBudget, FilesBeginUntilTheirBytesReachTheBudgetAndTheOneThatCrossesItStillBegins) {
  struct Case {
    const char* what;
    std::optional<std::uint64_t> bytes;
    std::vector<std::uint64_t> sizes;
    std::vector<bool> begun;
  };
  const Case cases[] = {
      {"no bound in bytes", std::nullopt, {5, 5, 5}, {true, true, true}},
      {"reached exactly", 10, {5, 5, 1}, {true, true, false}},
      {"crossed by the second", 8, {5, 5, 1}, {true, true, false}},
      {"a file larger than the whole budget", 3, {100, 1}, {true, false}},
      {"empty files once spent", 5, {5, 0, 0}, {true, false, false}},
      {"empty files before it is spent", 5, {0, 0, 5, 0}, {true, true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReadBudget budget(c.bytes);
    const Asked asked = AskInTurn(budget, c.sizes);
    EXPECT_EQ(asked.begun, c.begun);
    EXPECT_EQ(budget.Begun(), asked.bytes);
    const bool anyRefused = std::find(c.begun.begin(), c.begun.end(), false) != c.begun.end();
    EXPECT_EQ(budget.Refused(), anyRefused);
  }
}

TEST(ReadBudget, ATimeUpRefusesEveryFileFromThenOn) {
  ReadBudget budget;
  EXPECT_TRUE(budget.Admit(1u << 30));
  EXPECT_FALSE(budget.Refused());
  budget.Expire();
  EXPECT_FALSE(budget.Refused());  // nothing was refused yet
  EXPECT_FALSE(budget.Admit(0));
  EXPECT_TRUE(budget.Refused());
  EXPECT_EQ(budget.Begun(), 1u << 30);
}

// Once one file is refused, none asked later begins, even one that would
// fit: the files begun all lie ahead of the first refused.
TEST(ReadBudget, ARefusalHoldsForEveryFileAskedAfterIt) {
  ReadBudget budget(10);
  EXPECT_TRUE(budget.Admit(10));
  EXPECT_FALSE(budget.Admit(1));
  EXPECT_FALSE(budget.Admit(0));
  ReadBudget timed(1000);
  timed.Expire();
  EXPECT_FALSE(timed.Admit(1));
  EXPECT_EQ(timed.Begun(), 0u);
}

// Readers ask at once: the bytes begun pass the budget by less than one
// file a reader, never by more, and exactly as many bytes are counted as
// were begun.
TEST(ReadBudget, ReadersAskingAtOnceBeginNoMoreThanTheBudgetAndAFileEach) {
  constexpr std::uint64_t kBudget = 100'000;
  constexpr std::uint64_t kSize = 7;
  constexpr int kReaders = 8;
  ReadBudget budget(kBudget);
  std::vector<std::uint64_t> begun(kReaders, 0);
  {
    std::vector<std::jthread> readers;
    for (int r = 0; r < kReaders; ++r)
      readers.emplace_back([&budget, &begun, r] {
        while (budget.Admit(kSize)) begun[static_cast<std::size_t>(r)] += kSize;
      });
  }
  std::uint64_t total = 0;
  for (const std::uint64_t bytes : begun) total += bytes;
  EXPECT_EQ(total, budget.Begun());
  EXPECT_GE(total, kBudget);
  EXPECT_LT(total, kBudget + kSize);  // the admission is exact: one crossing file
  EXPECT_TRUE(budget.Refused());
}

}  // namespace
}  // namespace pelorin

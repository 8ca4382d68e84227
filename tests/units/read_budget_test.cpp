// A run's budget, asked as each file is about to be begun: what it lets
// begin, where it stops, and that a stop holds for every file past it.
#include "read_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace pelorin {
namespace {

// Files of a row of sizes asked in stream order: which began.
std::vector<bool> AskInTurn(ReadBudget& budget, const std::vector<std::uint64_t>& sizes) {
  std::vector<bool> begun;
  for (std::size_t place = 0; place < sizes.size(); ++place) begun.push_back(budget.Admit(place, sizes[place]));
  return begun;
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
    const std::vector<bool> begun = AskInTurn(budget, c.sizes);
    EXPECT_EQ(begun, c.begun);
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < begun.size(); ++i) bytes += begun[i] ? c.sizes[i] : 0;
    EXPECT_EQ(budget.Begun(), bytes);
    EXPECT_EQ(budget.Refused(), std::find(begun.begin(), begun.end(), false) != begun.end());
  }
}

TEST(ReadBudget, ATimeUpRefusesEveryFilePastThoseBegun) {
  ReadBudget budget;
  EXPECT_TRUE(budget.Admit(0, 1u << 30));
  EXPECT_TRUE(budget.Admit(2, 7));
  budget.Expire();
  EXPECT_FALSE(budget.Refused());   // nothing was refused yet
  EXPECT_TRUE(budget.Admit(1, 3));  // before one begun: the stream needs it
  EXPECT_FALSE(budget.Admit(3, 0));
  EXPECT_TRUE(budget.Refused());
  EXPECT_EQ(budget.Begun(), (1u << 30) + 10);
}

// Readers ask out of turn: a file before one begun begins, spent or not;
// one past every file begun is refused once spent, and so is every file
// from it on, even one that would fit.
TEST(ReadBudget, ARefusalHoldsForEveryFilePastItAndNoFileBegunLiesPastIt) {
  ReadBudget budget(10);
  EXPECT_TRUE(budget.Admit(4, 10));
  EXPECT_TRUE(budget.Admit(2, 10));  // spent, but before the one begun
  EXPECT_FALSE(budget.Admit(6, 1));
  EXPECT_FALSE(budget.Admit(5, 0));  // spent, and past every one begun
  EXPECT_FALSE(budget.Admit(7, 0));  // past the first refused
  EXPECT_FALSE(budget.Admit(9, 0));
  EXPECT_EQ(budget.Begun(), 20u);
  ReadBudget timed(1000);
  timed.Expire();
  EXPECT_FALSE(timed.Admit(0, 1));
  EXPECT_EQ(timed.Begun(), 0u);
}

// Readers claim files in order and ask at once, each out of turn with the
// others: the files begun are every file before the first refused, and
// none past it, and their bytes pass the budget by what the readers had in
// hand when it was spent.
TEST(ReadBudget, ReadersAskingAtOnceBeginEveryFileBeforeTheFirstRefusedAndNonePastIt) {
  constexpr std::uint64_t kBudget = 100'000;
  constexpr std::uint64_t kSize = 7;
  constexpr int kReaders = 8;
  ReadBudget budget(kBudget);
  std::atomic<std::uint64_t> next{0};
  std::mutex mutex;
  std::vector<std::uint64_t> begun;
  std::vector<std::uint64_t> refused;
  {
    std::vector<std::jthread> readers;
    readers.reserve(kReaders);
    for (int r = 0; r < kReaders; ++r)
      readers.emplace_back([&] {
        for (;;) {
          const std::uint64_t place = next.fetch_add(1);
          const bool admitted = budget.Admit(place, kSize);
          const std::lock_guard lock(mutex);
          (admitted ? begun : refused).push_back(place);
          if (!admitted) return;
        }
      });
  }
  std::sort(begun.begin(), begun.end());
  ASSERT_FALSE(refused.empty());
  const std::uint64_t first = *std::min_element(refused.begin(), refused.end());
  ASSERT_EQ(begun.size(), first);  // every place before it, each once
  for (std::uint64_t i = 0; i < begun.size(); ++i) EXPECT_EQ(begun[i], i);
  EXPECT_EQ(budget.Begun(), begun.size() * kSize);
  EXPECT_GE(budget.Begun(), kBudget);
  EXPECT_LT(budget.Begun(), kBudget + kReaders * kSize);
}

}  // namespace
}  // namespace pelorin

// What a rolling check reads from its command line and keeps from run to
// run, with no file at all: its budgets, read strictly, and its state.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "budget_values.h"
#include "rolling_state.h"

namespace pelorin {
namespace {

// Units run from days down to seconds, each at most once, so "30m1h" and "1h1h" give no value. A
// bare number is seconds only when it stands alone: "45" is read, "1h30" is not. A total of zero
// is refused like bad text, and so is anything past 36600 days, which the last rows try at the
// limit, one day over it, and with more digits than 64 bits hold.
TEST(BudgetValues, ADurationIsWholeUnitsFromTheLargestAndNothingElse) {
  using std::chrono::seconds;
  struct Case {
    const char* text;
    std::optional<seconds> value;
  };
  const Case cases[] = {
      {"90s", seconds(90)},
      {"30m", seconds(30 * 60)},
      {"2h", seconds(2 * 3600)},
      {"1d", seconds(86400)},
      {"1h30m", seconds(3600 + 30 * 60)},
      {"1d2h3m4s", seconds(86400 + 2 * 3600 + 3 * 60 + 4)},
      {"45", seconds(45)},
      {"0s", std::nullopt},
      {"0", std::nullopt},
      {"", std::nullopt},
      {"m", std::nullopt},
      {"1h30", std::nullopt},
      {"30m1h", std::nullopt},
      {"1h1h", std::nullopt},
      {"1.5h", std::nullopt},
      {"-5s", std::nullopt},
      {"+5s", std::nullopt},
      {" 5s", std::nullopt},
      {"5S", std::nullopt},
      {"5sec", std::nullopt},
      {"36600d", seconds(36600LL * 86400)},
      {"36601d", std::nullopt},
      {"99999999999999999999s", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDuration(c.text), c.value) << c.text;
}

// The "i" alone decides the base: "10G" and "10GB" are both 10 * 10^9, while "4Gi" and "4GiB" are
// 4 * 2^30. Case counts, except that "k" and "K" are the same. The product must fit too: 16000P is
// 1.6e19, below 2^64 (about 1.84e19), but 19000P is not.
TEST(BudgetValues, AByteCountHasAUnitOfAThousandOrOf1024OrNone) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"1048576", 1048576},
      {"10G", 10'000'000'000ull},
      {"10GB", 10'000'000'000ull},
      {"4GiB", 4ull << 30},
      {"4Gi", 4ull << 30},
      {"500M", 500'000'000ull},
      {"2k", 2000},
      {"2K", 2000},
      {"3Ti", 3ull << 40},
      {"7P", 7'000'000'000'000'000ull},
      {"12B", 12},
      {"16000P", 16'000'000'000'000'000'000ull},
      {"19000P", std::nullopt},  // past 64 bits
      {"0", std::nullopt},
      {"0G", std::nullopt},
      {"", std::nullopt},
      {"G", std::nullopt},
      {"1.5G", std::nullopt},
      {"10X", std::nullopt},
      {"10g", std::nullopt},
      {"10GiBB", std::nullopt},
      {"10iB", std::nullopt},
      {"-1", std::nullopt},
      {"18446744073709551616", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseByteCount(c.text), c.value) << c.text;
}

TEST(RollingState, ItsTextReadsBackAndAnythingElseIsNoState) {
  // The edges of each field: times before 1970, both counts at the largest 64-bit value, and a
  // last time of -1, which must stay distinct from having none.
  const RollingState states[] = {
      {1799000000, 12, 34567, std::nullopt},
      {-5, 0, 0, 1799000100},
      {0, 18446744073709551615ull, 18446744073709551615ull, -1},
  };
  for (const RollingState& state : states) {
    const std::string text = state.Text();
    // The cuts include one that loses only the final line end: without it, a number cut short
    // could pass for a smaller whole one.
    EXPECT_EQ(RollingState::Parse(text), state) << text;
    // Cut short anywhere, it is no state: a new cycle begins.
    for (std::size_t length = 0; length < text.size(); ++length)
      EXPECT_FALSE(RollingState::Parse(text.substr(0, length))) << text.substr(0, length);
    EXPECT_FALSE(RollingState::Parse(text + "more 1\n"));
  }
  // Refused for its first line, which says 2 where the texts below say 1.
  EXPECT_FALSE(
      RollingState::Parse("pelorin-rolling 2\ncycle-started 1\nfiles-checked 1\nbytes-checked 1\n"
                          "last-complete -\n"));
  EXPECT_FALSE(
      RollingState::Parse("pelorin-rolling 1\ncycle-started 1\nfiles-checked x\nbytes-checked 1\n"
                          "last-complete -\n"));
  // A space after the last number is enough to refuse the whole text.
  EXPECT_FALSE(
      RollingState::Parse("pelorin-rolling 1\ncycle-started 1\nfiles-checked 1\nbytes-checked 1\n"
                          "last-complete 5 \n"));
}

}  // namespace
}  // namespace pelorin

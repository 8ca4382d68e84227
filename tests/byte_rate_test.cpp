// The rates --bwlimit takes, and all it refuses.
#include "byte_rate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "options.h"

namespace pelorin {
namespace {

TEST(ByteRate, TakesDecimalAndBinarySuffixesWithAShortFraction) {
  struct Case {
    const char* text;
    std::uint64_t bytes;
  };
  constexpr std::uint64_t kKi = 1024;
  // K, M and G count in thousands, and Ki, Mi and Gi in steps of 1024. The expected value for
  // 1.5Gi is written as 3 * 1024^3 / 2 so that it stays exact in integers. Three digits are the
  // longest fraction taken here.
  for (const Case c : {
           Case{"50M", 50'000'000}, Case{"50m", 50'000'000}, Case{"1.5G", 1'500'000'000}, Case{"800K", 800'000},
           Case{"800k", 800'000}, Case{"64Mi", 64 * kKi * kKi}, Case{"1.5Gi", 3 * kKi * kKi * kKi / 2},
           Case{"0.125M", 125'000}, Case{"2000000", 2'000'000}, Case{"100K", kLeastByteRate},
           Case{"100000", kLeastByteRate}, Case{"100G", kMostByteRate},
           Case{"97.657Ki", 100'000},  // 100,000.768: rounded down
       }) {
    EXPECT_EQ(ParseByteRate(c.text), c.bytes) << c.text;
  }
}

TEST(ByteRate, RefusesAnythingElse) {
  // The limits are tried from just outside: 99999 and 99.999K are one byte below kLeastByteRate,
  // and 100.001G is just above kMostByteRate. The 23-digit number does not fit in 64 bits, so it
  // must be refused rather than wrap round to a rate within the range.
  for (const char* text :
       {"",     "M",     "Mi",   ".5M",   "5.M",     "1.2345M",  "5..0M", "1.2.3M",        "50 M",
        " 50M", "50M ",  "-50M", "+50M",  "50MB",    "50MiB",    "50M/s", "50Ki ",         "50KI",
        "1e6",  "0x10M", "50T",  "99999", "99.999K", "100.001G", "101G",  "1000000000000", "99999999999999999999999",
        "0",    "0M"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseByteRate(text), std::nullopt);
  }
}

TEST(ByteRate, TheCommandLineTakesItOnceAndRefusesItNamed) {
  const auto parse = [](const std::vector<std::string>& args) { return ParseScanOptions(args); };
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--bwlimit", "50M", "/data"}, std::vector<std::string>{"--bwlimit=50M", "/data"},
        std::vector<std::string>{"/data", "--bwlimit", "50M"}}) {
    const auto got = parse(args);
    // The streamed message is evaluated only when the assertion fails, so std::get<UsageError>
    // does not throw on a good parse.
    ASSERT_TRUE(std::holds_alternative<ScanOptions>(got)) << std::get<UsageError>(got).message;
    EXPECT_EQ(std::get<ScanOptions>(got).bwlimit, 50'000'000u);
  }
  // Zero stands for no limit given; it cannot be mistaken for a rate, since "0" is itself refused.
  EXPECT_EQ(std::get<ScanOptions>(parse({"/data"})).bwlimit, 0u);
  struct Refused {
    std::vector<std::string> args;
    const char* says;
  };
  // A path after --bwlimit is taken as its value and refused as a rate, while --json there leaves
  // the rate missing. In the last case the escape byte must come back as the four visible
  // characters \x1B, so that the message cannot drive a terminal.
  for (const Refused& r : {Refused{{"--bwlimit", "/data"}, "--bwlimit takes bytes a second"},
                           Refused{{"/data", "--bwlimit"}, "--bwlimit needs a rate"},
                           Refused{{"--bwlimit", "--json", "/data"}, "--bwlimit needs a rate"},
                           Refused{{"--bwlimit=", "/data"}, "--bwlimit needs a rate"},
                           Refused{{"--bwlimit=fast\x1b[2J", "/data"}, "not: fast\\x1B[2J"}}) {
    const auto got = parse(r.args);
    ASSERT_TRUE(std::holds_alternative<UsageError>(got)) << r.args.front();
    EXPECT_NE(std::get<UsageError>(got).message.find(r.says), std::string::npos) << std::get<UsageError>(got).message;
  }
}

}  // namespace
}  // namespace pelorin

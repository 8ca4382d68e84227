// Modification times as manifests write them, and when two are the same.
#include "file_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace pelorin {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

TEST(FileTimes, AreWrittenInUtcToTheNanosecondAndReadBack) {
  const struct {
    std::int64_t ns;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000000000Z"},
      {1'767'323'045 * kSecond + 123'456'789, "2026-01-02T03:04:05.123456789Z"},
      {951'782'400 * kSecond, "2000-02-29T00:00:00.000000000Z"},  // a leap day
      {-1, "1969-12-31T23:59:59.999999999Z"},                     // before 1970: its own second
      {-2'208'988'800 * kSecond + 5, "1900-01-01T00:00:00.000000005Z"},
      {INT64_MAX, "2262-04-11T23:47:16.854775807Z"},
  };
  for (const auto& time : cases) {
    EXPECT_EQ(FormatFileTime(time.ns), time.text);
    EXPECT_EQ(ParseFileTime(time.text), time.ns) << time.text;
  }
}

TEST(FileTimes, AnythingElseIsNoTime) {
  for (const char* text :
       {"", "2026-01-02T03:04:05Z", "2026-01-02T03:04:05.123456789", "2026-01-02 03:04:05.123456789Z",
        "2026-02-30T00:00:00.000000000Z", "2026-01-02T24:00:00.000000000Z", "2026-01-02T03:60:05.123456789Z",
        "2026-01-02T03:04:05.12345678xZ", "9999-01-01T00:00:00.000000000Z", "-026-01-02T03:04:05.123456789Z"})
    EXPECT_FALSE(ParseFileTime(text).has_value()) << text;
}

TEST(FileTimes, AreTheSameWithinTheCoarserStepOfTheTwo) {
  const std::int64_t t = 1'767'323'045 * kSecond;  // an odd whole second
  const struct {
    std::int64_t a;
    std::int64_t b;
    bool same;
  } cases[] = {
      {t + 123'456'789, t + 123'456'789, true},
      {t + 123'456'789, t + 123'456'788, false},  // both to the nanosecond: exact
      {t + 123'456'789, t, true},                 // kept in whole seconds elsewhere
      {t + 999'999'999, t, true},
      {t + 2 * kSecond, t, false},                     // two odd seconds, 2 s apart
      {t + kSecond + 500'000'000, t + kSecond, true},  // an even second (FAT's 2 s steps) ...
      {t + 500'000'000, t + kSecond, true},            // ... rounded up or down
      {t + kSecond + 2 * kSecond, t + kSecond, false},
      {t + 123'456'700, t + 123'456'789, true},  // 100 ns steps (NTFS)
      {t + 123'456'700, t + 123'456'889, false},
      {-1, 0, true},  // 0 is a whole even second
      {INT64_MIN + 1, INT64_MAX, false},
  };
  for (const auto& pair : cases) {
    EXPECT_EQ(SameFileTime(pair.a, pair.b), pair.same) << pair.a << " " << pair.b;
    EXPECT_EQ(SameFileTime(pair.b, pair.a), pair.same) << pair.b << " " << pair.a;
  }
}

}  // namespace
}  // namespace pelorin

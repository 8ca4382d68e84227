// Modification times as manifests write them, and when two are the same.
#include "file_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>

#include "file_time_point.h"

namespace pelorin {
namespace {

constexpr std::int64_t kFirst = -62'135'596'800;  // 0001-01-01T00:00:00Z
constexpr std::int64_t kLast = 253'402'300'799;   // 9999-12-31T23:59:59Z

// The C library's own calendar, as a second opinion.
std::string Gmtime(FileTime time) {
  const auto seconds = static_cast<std::time_t>(time.seconds);
  std::tm parts{};
  if (gmtime_r(&seconds, &parts) == nullptr) return "?";
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09uZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, time.nanoseconds);
  return text;
}

TEST(FileTimes, AreWrittenInUtcToTheNanosecondAndReadBack) {
  const struct {
    FileTime time;
    const char* text;
  } cases[] = {
      {{0, 0}, "1970-01-01T00:00:00.000000000Z"},
      {{1'767'323'045, 123'456'789}, "2026-01-02T03:04:05.123456789Z"},
      {{951'782'400, 0}, "2000-02-29T00:00:00.000000000Z"},   // a leap day
      {{-1, 999'999'999}, "1969-12-31T23:59:59.999999999Z"},  // before 1970: its own second
      {{-1, 500'000'000}, "1969-12-31T23:59:59.500000000Z"},
      {{-2'208'988'800, 5}, "1900-01-01T00:00:00.000000005Z"},
      {{9'223'372'036, 854'775'807}, "2262-04-11T23:47:16.854775807Z"},  // the last of 64-bit nanoseconds
      {{9'223'372'037, 0}, "2262-04-11T23:47:17.000000000Z"},            // ... and past it
      {{-9'223'372'037, 145'224'192}, "1677-09-21T00:12:43.145224192Z"},
      {{10'413'792'000, 0}, "2300-01-01T00:00:00.000000000Z"},
      {{-11'644'473'600, 100}, "1601-01-01T00:00:00.000000100Z"},  // Windows' epoch
      {{kFirst, 0}, "0001-01-01T00:00:00.000000000Z"},
      {{kLast, 999'999'999}, "9999-12-31T23:59:59.999999999Z"},
  };
  for (const auto& time : cases) {
    EXPECT_EQ(FormatFileTime(time.time), time.text);
    EXPECT_EQ(Gmtime(time.time), time.text);
    EXPECT_EQ(ParseFileTime(time.text), time.time) << time.text;
  }
}

TEST(FileTimes, AgreeWithTheCLibraryOverEveryYearTheyHold) {
  std::mt19937_64 random(20260102);
  std::uniform_int_distribution<std::int64_t> seconds(kFirst, kLast);
  std::uniform_int_distribution<std::uint32_t> nanoseconds(0, 999'999'999);
  for (int i = 0; i < 20'000; ++i) {
    const FileTime time{seconds(random), nanoseconds(random)};
    const std::optional<std::string> text = FormatFileTime(time);
    ASSERT_TRUE(text.has_value()) << time.seconds;
    EXPECT_EQ(*text, Gmtime(time));
    EXPECT_EQ(ParseFileTime(*text), time) << *text;
  }
}

TEST(FileTimes, PastFourDigitsOfYearHaveNoText) {
  for (const FileTime time : {FileTime{kFirst - 1, 999'999'999}, FileTime{kLast + 1, 0}, FileTime{INT64_MIN, 0},
                              FileTime{INT64_MAX, 999'999'999}, FileTime{0, 1'000'000'000}})
    EXPECT_FALSE(FormatFileTime(time).has_value()) << time.seconds << " " << time.nanoseconds;
}

// Appended to a line, as a manifest writes it: after what is there, and
// nothing at all where the time has no text.
TEST(FileTimes, AreAppendedAfterTheLineOrNotAtAll) {
  std::string line = "; 12 ";
  ASSERT_TRUE(AppendFileTime(line, {1'767'323'045, 123'456'789}));
  EXPECT_EQ(line, "; 12 2026-01-02T03:04:05.123456789Z");
  for (const FileTime time : {FileTime{kLast + 1, 0}, FileTime{kFirst - 1, 0}, FileTime{0, 1'000'000'000}}) {
    std::string untouched = "; 12 ";
    EXPECT_FALSE(AppendFileTime(untouched, time));
    EXPECT_EQ(untouched, "; 12 ");
  }
}

TEST(FileTimes, AnythingElseIsNoTime) {
  for (const char* text :
       {"", "2026-01-02T03:04:05Z", "2026-01-02T03:04:05.123456789", "2026-01-02 03:04:05.123456789Z",
        "2026-02-30T00:00:00.000000000Z", "2026-01-02T24:00:00.000000000Z", "2026-01-02T03:60:05.123456789Z",
        "2026-01-02T03:04:05.12345678xZ", "0000-12-31T23:59:59.999999999Z", "-026-01-02T03:04:05.123456789Z",
        "10000-01-01T00:00:00.00000000Z"})
    EXPECT_FALSE(ParseFileTime(text).has_value()) << text;
}

TEST(FileTimes, OfWindowsAreExactFrom1601To30828) {
  const struct {
    std::uint64_t ticks;
    const char* text;
  } cases[] = {
      {0, "1601-01-01T00:00:00.000000000Z"},
      {1, "1601-01-01T00:00:00.000000100Z"},
      {116'444'736'000'000'000, "1970-01-01T00:00:00.000000000Z"},
      {116'444'735'999'999'999, "1969-12-31T23:59:59.999999900Z"},
      {2'650'467'743'999'999'999, "9999-12-31T23:59:59.999999900Z"},
  };
  for (const auto& time : cases) EXPECT_EQ(FormatFileTime(FileTimeOfWindowsTicks(time.ticks)), time.text);
  // The largest FILETIME the system takes lies in 30828: held exactly, if
  // not written.
  const FileTime last = FileTimeOfWindowsTicks(INT64_MAX);
  EXPECT_EQ(Gmtime(last).substr(0, 5), "30828");
  EXPECT_EQ(last.nanoseconds, 477'580'700u);
  EXPECT_FALSE(FormatFileTime(last).has_value());
}

TEST(FileTimes, AreTheSameWithinTheCoarserStepOfTheTwo) {
  const std::int64_t t = 1'767'323'045;                        // an odd whole second
  const std::int64_t kFar = kLast + std::int64_t{86'400'000};  // 1000 days past 9999
  const struct {
    FileTime a;
    FileTime b;
    bool same;
  } cases[] = {
      {{t, 123'456'789}, {t, 123'456'789}, true},
      {{t, 123'456'789}, {t, 123'456'788}, false},  // both to the nanosecond: exact
      {{t, 123'456'789}, {t, 0}, true},             // kept in whole seconds elsewhere
      {{t, 999'999'999}, {t, 0}, true},
      {{t + 2, 0}, {t, 0}, false},               // two odd seconds, 2 s apart
      {{t + 1, 500'000'000}, {t + 1, 0}, true},  // an even second (FAT's 2 s steps) ...
      {{t, 500'000'000}, {t + 1, 0}, true},      // ... rounded up or down
      {{t + 3, 0}, {t + 1, 0}, false},
      {{t, 123'456'700}, {t, 123'456'789}, true},  // 100 ns steps (NTFS)
      {{t, 123'456'700}, {t, 123'456'889}, false},
      {{-1, 999'999'999}, {0, 0}, true},  // 0 is a whole even second
      {{-1, 0}, {0, 0}, true},
      {{-3, 0}, {-1, 0}, false},  // odd seconds before 1970 too
      {{-2, 999'999'999}, {-1, 0}, true},
      {{kFar, 1}, {kFar, 1}, true},  // far past 2262, exact
      {{kFar, 1}, {kFar, 2}, false},
      {{INT64_MIN, 0}, {INT64_MAX, 0}, false},
      {{INT64_MAX - 1, 0}, {INT64_MAX, 0}, true},
  };
  for (const auto& pair : cases) {
    EXPECT_EQ(SameFileTime(pair.a, pair.b), pair.same) << pair.a.seconds << " " << pair.b.seconds;
    EXPECT_EQ(SameFileTime(pair.b, pair.a), pair.same) << pair.b.seconds << " " << pair.a.seconds;
  }
}

}  // namespace
}  // namespace pelorin

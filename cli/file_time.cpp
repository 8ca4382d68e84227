/*
 * Turns nanosecond counts since 1970 into fixed-width UTC text and back, and decides whether two
 * counts may be one time kept at different precision. Formatting splits a count into days, seconds
 * of the day and a fraction, rounding down; parsing checks punctuation, digits and calendar before
 * it multiplies back. Comparison needs no text: it infers each time's precision from the number
 * alone.
 */
#include "file_time.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace pelorin {

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// Floor division: a time before 1970 still falls in its own second.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0); }

// Signs and spaces are refused like any other non-digit. Callers ask for nine digits at most, and
// 999,999,999 still fits a 32-bit unsigned.
std::optional<unsigned> Digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

// Tried from the coarsest down, as a multiple of 2 s is also one of each finer step: 1,500,000,000
// ns gives 10 ms, and 0 gives 2 s.
std::int64_t Step(std::int64_t ns) {
  constexpr std::array<std::int64_t, 6> kSteps = {2 * kNsPerSecond, kNsPerSecond, 10'000'000, 1'000'000, 1'000, 100};
  for (const std::int64_t step : kSteps)
    if (ns % step == 0) return step;
  return 1;
}

}  // namespace

std::string FormatFileTime(std::int64_t ns) {
  using namespace std::chrono;
  // One nanosecond before 1970 becomes second -1 with fraction 999,999,999, printed as
  // 1969-12-31T23:59:59.999999999Z.
  const std::int64_t seconds = FloorDiv(ns, kNsPerSecond);
  const std::int64_t fraction = ns - seconds * kNsPerSecond;
  const sys_days day{days{FloorDiv(seconds, 86'400)}};
  const std::int64_t inDay = seconds - FloorDiv(seconds, 86'400) * 86'400;
  const year_month_day date(day);
  std::array<char, 48> text{};
  const int length = std::snprintf(
      text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02d.%09lldZ", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(inDay / 3600),
      static_cast<int>(inDay / 60 % 60), static_cast<int>(inDay % 60), static_cast<long long>(fraction));
  return {text.data(), static_cast<std::size_t>(length)};
}

std::optional<std::int64_t> ParseFileTime(std::string_view text) {
  using namespace std::chrono;
  // "YYYY-MM-DDTHH:MM:SS.NNNNNNNNNZ", exactly as written.
  if (text.size() != 30 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text[19] != '.' || text[29] != 'Z')
    return std::nullopt;
  const auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  const auto hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  const auto fraction = Digits(text, 20, 9);
  if (!year || !month || !day || !hour || !minute || !second || !fraction) return std::nullopt;
  const year_month_day date{std::chrono::year(static_cast<int>(*year)), std::chrono::month(*month),
                            std::chrono::day(*day)};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  const std::int64_t days = sys_days(date).time_since_epoch().count();
  const std::int64_t seconds = days * 86'400 + std::int64_t{*hour} * 3600 + std::int64_t{*minute} * 60 + *second;
  // Nanoseconds since 1970 reach from 1677 to 2262.
  std::int64_t ns = 0;
  // Year 9999 passes the checks above but overflows here, and is refused rather than wrapped.
  if (__builtin_mul_overflow(seconds, kNsPerSecond, &ns) || __builtin_add_overflow(ns, std::int64_t{*fraction}, &ns))
    return std::nullopt;
  return ns;
}

bool SameFileTime(std::int64_t a, std::int64_t b) {
  // For 4 s and 5.3 s the step is 2 s, so 1.3 s apart is the same time; 4 s and 6 s, a whole step
  // apart, differ.
  const std::int64_t step = std::max(Step(a), Step(b));
  // Unsigned: the distance between any two times fits, where a difference may not.
  const std::uint64_t apart = a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                                    : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
  return apart < static_cast<std::uint64_t>(step);
}

}  // namespace pelorin

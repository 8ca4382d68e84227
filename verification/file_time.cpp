#include "file_time.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>

namespace pelorin {

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

// Floor division: a time before 1970 still falls in its own day.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0); }

// The days since 1970 of the first and the last day that four digits of
// year can write.
constexpr std::int64_t kFirstDay = std::chrono::sys_days(std::chrono::year(1) / 1 / 1).time_since_epoch().count();
constexpr std::int64_t kLastDay = std::chrono::sys_days(std::chrono::year(9999) / 12 / 31).time_since_epoch().count();

std::optional<unsigned> Digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

// In nanoseconds, the step of a time (its second's nanoseconds, and the
// second's evenness for 2 s).
std::int64_t Step(FileTime time) {
  if (time.nanoseconds == 0) return time.seconds % 2 == 0 ? 2 * kNsPerSecond : kNsPerSecond;
  constexpr std::array<std::int64_t, 4> kSteps = {10'000'000, 1'000'000, 1'000, 100};
  for (const std::int64_t step : kSteps)
    if (time.nanoseconds % step == 0) return step;
  return 1;
}

}  // namespace

bool AppendFileTime(std::string& out, FileTime time) {
  using namespace std::chrono;
  if (time.nanoseconds >= kNsPerSecond) return false;
  const std::int64_t dayCount = FloorDiv(time.seconds, kSecondsPerDay);
  if (dayCount < kFirstDay || dayCount > kLastDay) return false;
  const auto inDay = static_cast<unsigned>(time.seconds - dayCount * kSecondsPerDay);
  const year_month_day date{sys_days(days(dayCount))};
  // Written digit by digit: a manifest has one for every file, and a
  // formatted print costs more than the rest of its line.
  std::array<char, 30> text = {'0', '0', '0', '0', '-', '0', '0', '-', '0', '0', 'T', '0', '0', ':', '0',
                               '0', ':', '0', '0', '.', '0', '0', '0', '0', '0', '0', '0', '0', '0', 'Z'};
  const auto put = [&text](std::size_t end, unsigned value) {
    for (std::size_t at = end; value != 0; value /= 10) text[--at] = static_cast<char>('0' + value % 10);
  };
  put(4, static_cast<unsigned>(static_cast<int>(date.year())));
  put(7, static_cast<unsigned>(date.month()));
  put(10, static_cast<unsigned>(date.day()));
  put(13, inDay / 3600);
  put(16, inDay / 60 % 60);
  put(19, inDay % 60);
  put(29, time.nanoseconds);
  out.append(text.data(), text.size());
  return true;
}

std::optional<std::string> FormatFileTime(FileTime time) {
  std::string text;
  if (!AppendFileTime(text, time)) return std::nullopt;
  return text;
}

std::optional<FileTime> ParseFileTime(std::string_view text) {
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
  // Year 0 is never written: the first year is 1.
  if (*year == 0 || !date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  const std::int64_t days = sys_days(date).time_since_epoch().count();
  return FileTime{days * kSecondsPerDay + std::int64_t{*hour} * 3600 + std::int64_t{*minute} * 60 + *second, *fraction};
}

bool SameFileTime(FileTime a, FileTime b) {
  if (b < a) std::swap(a, b);
  // Unsigned: the distance between any two seconds fits, where a difference
  // may not.
  const std::uint64_t seconds = static_cast<std::uint64_t>(b.seconds) - static_cast<std::uint64_t>(a.seconds);
  if (seconds > 2) return false;  // past the coarsest step
  const std::int64_t apart =
      static_cast<std::int64_t>(seconds) * kNsPerSecond + std::int64_t{b.nanoseconds} - std::int64_t{a.nanoseconds};
  return apart < std::max(Step(a), Step(b));
}

}  // namespace pelorin

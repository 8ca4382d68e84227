/*
 * Turns the text of a duration or a byte count into a number, or into none where some part of it
 * does not fit. Both parsers eat the text from the front, digits through TakeNumber and then the
 * unit behind them, and refuse a zero result last.
 */
#include "budget_values.h"

#include <array>
#include <charconv>
#include <limits>

namespace pelorin {

namespace {

// The digits at the front of `text`, taken: none where there are none, or
// too many for 64 bits.
std::optional<std::uint64_t> TakeNumber(std::string_view& text) {
  std::uint64_t value = 0;
  // For an unsigned type from_chars takes neither a sign nor a leading space, so "-5" and " 5"
  // give none, and `text` is then left as it was.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

bool MultiplyInto(std::uint64_t& value, std::uint64_t by) {
  // Dividing the limit finds the overflow beforehand, as an unsigned product would wrap unseen.
  if (by != 0 && value > std::numeric_limits<std::uint64_t>::max() / by) return false;
  value *= by;
  return true;
}

}  // namespace

std::optional<std::chrono::seconds> ParseDuration(std::string_view text) {
  constexpr std::uint64_t kMost = 100ull * 366 * 24 * 3600;
  struct Unit {
    char letter;
    std::uint64_t seconds;
  };
  constexpr std::array<Unit, 4> kUnits{{{'d', 24ull * 3600}, {'h', 3600}, {'m', 60}, {'s', 1}}};
  if (text.empty()) return std::nullopt;
  std::uint64_t total = 0;
  std::size_t next = 0;  // units must come from the largest, each once
  while (!text.empty()) {
    std::optional<std::uint64_t> count = TakeNumber(text);
    if (!count) return std::nullopt;
    std::uint64_t seconds = 1;
    if (!text.empty()) {
      // The search starts behind the last unit used: in "30m1h" only s is left after m, so h is
      // refused.
      std::size_t unit = next;
      while (unit < kUnits.size() && kUnits[unit].letter != text.front()) ++unit;
      if (unit == kUnits.size()) return std::nullopt;
      seconds = kUnits[unit].seconds;
      next = unit + 1;
      text.remove_prefix(1);
    } else if (next != 0) {
      return std::nullopt;  // "1h30": a bare number only alone
    }
    // `total` never exceeds kMost, so the subtraction cannot wrap. "1h30m" adds 3600, then 1800:
    // 5400.
    if (!MultiplyInto(*count, seconds) || *count > kMost - total) return std::nullopt;
    total += *count;
  }
  if (total == 0) return std::nullopt;
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(total));
}

std::optional<std::uint64_t> ParseByteCount(std::string_view text) {
  std::optional<std::uint64_t> count = TakeNumber(text);
  if (!count) return std::nullopt;
  if (!text.empty()) {
    constexpr std::string_view kPrefixes = "KMGTP";
    const std::size_t power = kPrefixes.find(text.front() == 'k' ? 'K' : text.front());
    if (power == std::string_view::npos) {
      if (text != "B") return std::nullopt;
    } else {
      text.remove_prefix(1);
      const bool binary = text.starts_with('i');
      if (binary) text.remove_prefix(1);
      if (!text.empty() && text != "B") return std::nullopt;
      // K, at 0, multiplies once and G, at 2, three times: "4GiB" is 4 * 1024 * 1024 * 1024 =
      // 4294967296.
      for (std::size_t i = 0; i <= power; ++i)
        if (!MultiplyInto(*count, binary ? 1024 : 1000)) return std::nullopt;
    }
  }
  if (*count == 0) return std::nullopt;
  return count;
}

}  // namespace pelorin

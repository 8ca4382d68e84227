#include "byte_rate.h"

#include <cctype>

namespace pelorin {

namespace {

// The value of a suffix, or 0 where it is none of them. "" is one byte.
std::uint64_t UnitOf(std::string_view suffix) noexcept {
  if (suffix.empty()) return 1;
  if (suffix.size() > 2 || (suffix.size() == 2 && suffix[1] != 'i')) return 0;
  const bool binary = suffix.size() == 2;
  switch (std::toupper(static_cast<unsigned char>(suffix[0]))) {
    case 'K':
      return binary ? std::uint64_t{1} << 10 : 1'000;
    case 'M':
      return binary ? std::uint64_t{1} << 20 : 1'000'000;
    case 'G':
      return binary ? std::uint64_t{1} << 30 : 1'000'000'000;
    default:
      return 0;
  }
}

}  // namespace

std::optional<std::uint64_t> ParseByteRate(std::string_view text) noexcept {
  // Digits enough for any rate allowed, and few enough that the number
  // times its unit stays well inside 64 bits.
  constexpr std::size_t kMostDigits = 12;
  constexpr std::uint64_t kMostScale = 1000;  // three digits after the point
  std::uint64_t digits = 0;                   // the number's digits, the point left out
  std::uint64_t scale = 1;                    // 10 to the power of the digits after the point
  std::size_t count = 0;
  std::size_t at = 0;
  bool point = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) break;
    if (++count > kMostDigits) return std::nullopt;
    digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
    if (point) {
      scale *= 10;
      if (scale > kMostScale) return std::nullopt;
    }
  }
  // A digit on each side of a point, where there is one: not ".5" nor "5.".
  if (count == 0 || (point && (text[0] == '.' || text[at - 1] == '.'))) return std::nullopt;
  const std::uint64_t unit = UnitOf(text.substr(at));
  if (unit == 0) return std::nullopt;
  // The whole part within the most rate first: the digits times the unit
  // are then below (10^11 + 2^30) * 1000, far inside 64 bits.
  if (digits / scale > kMostByteRate / unit) return std::nullopt;
  const std::uint64_t bytes = digits * unit / scale;
  if (bytes < kLeastByteRate || bytes > kMostByteRate) return std::nullopt;
  return bytes;
}

}  // namespace pelorin

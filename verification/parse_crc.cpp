/*
 * Parses fixed-form numbers by hand, giving nothing for a length or character outside the form.
 */
#include "parse_crc.h"

namespace pelorin {

std::optional<std::uint32_t> ParseCrc(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    // Not <cctype>: its locale and calls cost more than a manifest's parsing.
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // The first digit ends up highest: "0000001f" reaches 1, then 1 * 16 + 15 = 31.
    value = value << 4 | digit;
  }
  return value;
}

std::optional<std::uint64_t> ParseCount(std::string_view text) {
  // Nineteen nines stay below 2^64 (about 1.8 * 10^19), so the loop cannot overflow; a 20th digit
  // could.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

}  // namespace pelorin

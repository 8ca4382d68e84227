/*
 * Splits a count's digits into four space-separated groups, sized from the right; negative values
 * show as 0.
 */
#include "format_count.h"

namespace pelorin {

std::string FormatCount(std::int64_t value) {
  const std::string digits = std::to_string(value < 0 ? 0 : value);
  const std::size_t n = digits.size();
  // Groups 2 to 4 take up to three digits each from the right.
  const std::size_t last = n < 3 ? n : 3;
  // Each group takes what the ones to its right left over: 1234567 gives sizes 3, 3, 1 and 0,
  // hence " 1 234 567".
  const std::size_t third = n - last < 3 ? n - last : 3;
  const std::size_t second = n - last - third < 3 ? n - last - third : 3;
  const std::size_t first = n - last - third - second;
  std::string text;
  text.reserve(n + 3);
  text.append(digits, 0, first).push_back(' ');
  text.append(digits, first, second).push_back(' ');
  text.append(digits, first + second, third).push_back(' ');
  text.append(digits, first + second + third, last);
  return text;
}

}  // namespace pelorin

#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "digest.h"

namespace pelorin::test {

// A digest's value as the checksum tools print it: lower-case hex.
inline std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t byte : bytes) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  return hex;
}
inline std::string Hex(const Digest& digest) { return Hex(digest.Value()); }

}  // namespace pelorin::test

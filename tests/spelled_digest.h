#pragma once

// Hashes spelled in hexadecimal for the tests of lists: made-up values of a
// recognisable pattern, and the digest a scan would hand for one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "digest.h"

namespace pelorin {

// `digits` hexadecimal digits, from `first`'s place in the pattern on.
inline std::string Hex(std::size_t digits, char first = 'a') {
  std::string hex;
  for (std::size_t i = 0; i < digits; ++i) hex += "0123456789abcdef"[(static_cast<std::size_t>(first) + i) % 16];
  return hex;
}

// The digest of `algorithm` whose value `hex` spells, in either case.
inline Digest DigestOf(HashAlgorithm algorithm, std::string_view hex) {
  Digest digest;
  digest.algorithm = algorithm;
  const auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    digest.bytes[i / 2] = static_cast<std::uint8_t>(value(hex[i]) << 4 | value(hex[i + 1]));
  return digest;
}

}  // namespace pelorin

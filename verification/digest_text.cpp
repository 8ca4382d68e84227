/*
 * Converts a hash between its bytes and hexadecimal text, two digits a byte, the high half first
 * in both directions.
 */
#include "digest_text.h"

#include <cstddef>
#include <cstdint>

namespace pelorin {

void AppendDigestHex(std::string& out, const Digest& digest) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  for (const std::uint8_t byte : digest.Value()) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xFu];
  }
}

namespace {

int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Digest> ParseDigestHex(std::string_view hex, HashAlgorithm algorithm) noexcept {
  const std::size_t size = DigestSize(algorithm);
  // Without the test for 0, an algorithm with no digest size would accept an empty text as its
  // value.
  if (size == 0 || hex.size() != 2 * size) return std::nullopt;
  Digest digest;
  digest.algorithm = algorithm;
  for (std::size_t i = 0; i < size; ++i) {
    const int high = HexValue(hex[2 * i]);
    const int low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "a7" gives 10 << 4 | 7, which is 167.
    digest.bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return digest;
}

}  // namespace pelorin

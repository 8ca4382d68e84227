#include <array>

#include "crc32.h"

namespace pelorin {

namespace {

constexpr std::uint32_t kReflectedPolynomial = 0xEDB88320u;

// a * b modulo P, both reflected polynomials (bit 31 holds x^0).
constexpr std::uint32_t MultiplyModP(std::uint32_t a, std::uint32_t b) noexcept {
  std::uint32_t product = 0;
  for (std::uint32_t term = 1u << 31; term != 0; term >>= 1) {
    product ^= b & (0u - static_cast<std::uint32_t>((a & term) != 0));
    b = (b >> 1) ^ (kReflectedPolynomial & (0u - (b & 1u)));  // b * x
  }
  return product;
}

constexpr std::uint32_t kOne = 1u << 31;  // x^0

// x^(8 * d * 256^k) modulo P for every byte d of a length and every byte
// position k: a combine takes one multiplication per non-zero byte of the
// length (two for most files) instead of one per set bit.
using PowerTable = std::array<std::array<std::uint32_t, 256>, 8>;
constexpr PowerTable kXToEightTimesDigit = [] {
  PowerTable table{};
  std::uint32_t base = MultiplyModP(MultiplyModP(1u << 30, 1u << 30), MultiplyModP(1u << 30, 1u << 30));  // x^4
  base = MultiplyModP(base, base);                                                                        // x^8
  for (auto& row : table) {
    row[0] = kOne;
    for (std::size_t d = 1; d < row.size(); ++d) row[d] = MultiplyModP(row[d - 1], base);
    base = MultiplyModP(row[255], base);  // x^(8 * 256^(k+1))
  }
  return table;
}();

// x^(8 * bytes) modulo P.
constexpr std::uint32_t XToEightTimes(std::uint64_t bytes) noexcept {
  std::uint32_t power = kOne;
  for (const auto& row : kXToEightTimesDigit) {
    if ((bytes & 0xFFu) != 0) power = MultiplyModP(row[bytes & 0xFFu], power);
    bytes >>= 8;
  }
  return power;
}

static_assert(XToEightTimes(0) == kOne);
static_assert(XToEightTimes(1) == kXToEightTimesDigit[0][1]);
static_assert(XToEightTimes(256) == MultiplyModP(kXToEightTimesDigit[0][255], kXToEightTimesDigit[0][1]));

}  // namespace

std::uint32_t CombineCrc(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB) noexcept {
  // Shifting A's CRC past B's bytes multiplies it by x^(8 * lengthB); the
  // presets and inversions of the two cancel out in the sum.
  return MultiplyModP(XToEightTimes(lengthB), crcA) ^ crcB;
}

std::uint32_t UpdateCrcWithZeros(std::uint32_t crc, std::uint64_t length) noexcept {
  // Without preset or inversion, each zero byte multiplies the register by x^8.
  return MultiplyModP(XToEightTimes(length), crc);
}

}  // namespace pelorin

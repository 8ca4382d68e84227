#include <array>

#include "crc32.h"

namespace pelorin {

namespace {

constexpr std::uint32_t kReflectedPolynomial = 0xEDB88320u;

// a * b modulo P, both reflected polynomials (bit 31 holds x^0).
constexpr std::uint32_t MultiplyModP(std::uint32_t a, std::uint32_t b) noexcept {
  std::uint32_t product = 0;
  for (std::uint32_t term = 1u << 31; term != 0; term >>= 1) {
    if ((a & term) != 0) product ^= b;
    b = (b & 1u) != 0 ? (b >> 1) ^ kReflectedPolynomial : b >> 1;  // b * x
  }
  return product;
}

// x^(2^k) modulo P for k = 0..63, reflected: squaring the one before.
constexpr std::array<std::uint32_t, 64> kXToPowerOfTwo = [] {
  std::array<std::uint32_t, 64> table{};
  table[0] = 1u << 30;  // x^1
  for (std::size_t k = 1; k < table.size(); ++k) table[k] = MultiplyModP(table[k - 1], table[k - 1]);
  return table;
}();

// x^(8 * bytes) modulo P: square-and-multiply over the bits of the length.
constexpr std::uint32_t XToEightTimes(std::uint64_t bytes) noexcept {
  std::uint32_t power = 1u << 31;  // x^0
  for (std::size_t k = 3; bytes != 0; bytes >>= 1, ++k) {
    if ((bytes & 1u) != 0) power = MultiplyModP(kXToPowerOfTwo[k % kXToPowerOfTwo.size()], power);
  }
  return power;
}

static_assert(XToEightTimes(0) == 1u << 31);
static_assert(XToEightTimes(1) == MultiplyModP(kXToPowerOfTwo[3], 1u << 31));

}  // namespace

std::uint32_t CombineCrc(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB) noexcept {
  // Shifting A's CRC past B's bytes multiplies it by x^(8 * lengthB); the
  // presets and inversions of the two cancel out in the sum.
  return MultiplyModP(XToEightTimes(lengthB), crcA) ^ crcB;
}

}  // namespace pelorin

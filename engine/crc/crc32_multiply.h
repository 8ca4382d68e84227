#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "crc_table.h"

// Multiplication modulo P, on which combining CRCs and folding zeros rest,
// and the powers of x it is used with. Polynomials are reflected, as the CRC
// register is: bit 31 holds x^0, bit 0 x^31.
namespace pelorin::crc_detail {

inline constexpr std::uint32_t kOne = 1u << 31;  // x^0

// a * b modulo P, a term at a time: the reference every faster form is
// checked against.
constexpr std::uint32_t MultiplyModPBitwise(std::uint32_t a, std::uint32_t b) noexcept {
  std::uint32_t product = 0;
  for (std::uint32_t term = kOne; term != 0; term >>= 1) {
    product ^= b & (0u - static_cast<std::uint32_t>((a & term) != 0));
    b = (b >> 1) ^ (kCrcPolynomial & (0u - (b & 1u)));  // b * x
  }
  return product;
}

// A carry-less product of two reflected polynomials, in which bit k holds
// x^(62 - k), brought below x^32: its terms from x^32 up are moved down as a
// CRC register is moved past four zero bytes, with the slice tables.
constexpr std::uint32_t ReduceProduct(std::uint64_t product) noexcept {
  product <<= 1;                                          // now bit 63 holds x^0
  const auto high = static_cast<std::uint32_t>(product);  // x^32 and up, x^32 at bit 31
  return static_cast<std::uint32_t>(product >> 32) ^ kCrcSliceTables[3][high & 0xFFu] ^
         kCrcSliceTables[2][high >> 8 & 0xFFu] ^ kCrcSliceTables[1][high >> 16 & 0xFFu] ^
         kCrcSliceTables[0][high >> 24];
}

// a * b modulo P without carry-less multiplication in hardware. Ordinary
// multiplication adds where a carry-less one XORs; with each operand split
// into four, every fourth bit kept, no more than eight terms ever meet in
// one place of a partial product, so their sum never carries as far as the
// next place kept, and the lowest bit of that sum is the XOR of the terms.
// Sixteen integer products, with no table and no branch.
constexpr std::uint32_t MultiplyModPPortable(std::uint32_t a, std::uint32_t b) noexcept {
  constexpr std::uint64_t k0 = 0x1111111111111111u;
  constexpr std::uint64_t k1 = k0 << 1;
  constexpr std::uint64_t k2 = k0 << 2;
  constexpr std::uint64_t k3 = k0 << 3;
  const std::uint64_t a0 = a & k0, a1 = a & k1, a2 = a & k2, a3 = a & k3;
  const std::uint64_t b0 = b & k0, b1 = b & k1, b2 = b & k2, b3 = b & k3;
  // Each sum holds the terms whose places add up to 0, 1, 2 or 3 modulo 4.
  const std::uint64_t p0 = (a0 * b0) ^ (a1 * b3) ^ (a2 * b2) ^ (a3 * b1);
  const std::uint64_t p1 = (a0 * b1) ^ (a1 * b0) ^ (a2 * b3) ^ (a3 * b2);
  const std::uint64_t p2 = (a0 * b2) ^ (a1 * b1) ^ (a2 * b0) ^ (a3 * b3);
  const std::uint64_t p3 = (a0 * b3) ^ (a1 * b2) ^ (a2 * b1) ^ (a3 * b0);
  return ReduceProduct((p0 & k0) | (p1 & k1) | (p2 & k2) | (p3 & k3));
}

static_assert(MultiplyModPPortable(0x12345678u, 0x9ABCDEF0u) == MultiplyModPBitwise(0x12345678u, 0x9ABCDEF0u));
static_assert(MultiplyModPPortable(0xFFFFFFFFu, 0xFFFFFFFFu) == MultiplyModPBitwise(0xFFFFFFFFu, 0xFFFFFFFFu));
static_assert(MultiplyModPPortable(kOne, 0xDEADBEEFu) == 0xDEADBEEFu);

// x^(8 * d * 256^k) modulo P for every byte d of a length and every byte
// position k: a shift past n zero bytes takes one multiplication per
// non-zero byte of n (two for most files) instead of one per set bit.
using PowerTable = std::array<std::array<std::uint32_t, 256>, 8>;
inline constexpr PowerTable kXToEightTimesDigit = [] {
  PowerTable table{};
  constexpr std::uint32_t kX = kOne >> 1;
  std::uint32_t base = MultiplyModPPortable(MultiplyModPPortable(kX, kX), MultiplyModPPortable(kX, kX));  // x^4
  base = MultiplyModPPortable(base, base);                                                                // x^8
  for (auto& row : table) {
    row[0] = kOne;
    for (std::size_t d = 1; d < row.size(); ++d) row[d] = MultiplyModPPortable(row[d - 1], base);
    base = MultiplyModPPortable(row[255], base);  // x^(8 * 256^(k+1))
  }
  return table;
}();

// `crc` times x^(8 * bytes) modulo P, with the multiplication given. The
// power is made from the table alone and meets `crc` only in the last
// multiplication: where combines run one after another on one register,
// as in a stream of files, only that one waits on the one before.
template <std::uint32_t (*Multiply)(std::uint32_t, std::uint32_t) noexcept>
constexpr std::uint32_t ShiftPastZerosWith(std::uint32_t crc, std::uint64_t bytes) noexcept {
  if (bytes == 0) return crc;
  const auto first = static_cast<unsigned>(std::countr_zero(bytes)) / 8;  // its lowest non-zero byte
  bytes >>= 8 * first;
  std::uint32_t power = kXToEightTimesDigit[first][bytes & 0xFFu];
  bytes >>= 8;
  for (std::size_t k = first + 1; bytes != 0; ++k, bytes >>= 8)
    if ((bytes & 0xFFu) != 0) power = Multiply(power, kXToEightTimesDigit[k][bytes & 0xFFu]);
  return Multiply(power, crc);
}

static_assert(ShiftPastZerosWith<MultiplyModPPortable>(kOne, 0) == kOne);
static_assert(ShiftPastZerosWith<MultiplyModPPortable>(kOne, 1) == kXToEightTimesDigit[0][1]);
static_assert(ShiftPastZerosWith<MultiplyModPPortable>(kOne, 256) ==
              MultiplyModPPortable(kXToEightTimesDigit[0][255], kXToEightTimesDigit[0][1]));
static_assert(ShiftPastZerosWith<MultiplyModPPortable>(0x12345678u, 0x0100000000000001u) ==
              MultiplyModPBitwise(MultiplyModPBitwise(0x12345678u, kXToEightTimesDigit[0][1]),
                                  kXToEightTimesDigit[7][1]));

}  // namespace pelorin::crc_detail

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

// a * b modulo P without carry-less multiplication in hardware: the product
// is taken four bits of a at a time.
constexpr std::uint32_t MultiplyModPTables(std::uint32_t a, std::uint32_t b) noexcept {
  std::array<std::uint64_t, 16> multiples{};  // b times each polynomial of four bits
  for (std::size_t n = 1; n < multiples.size(); ++n) {
    multiples[n] = (n & 1u) != 0 ? b : 0;
    for (unsigned bit = 1; bit < 4; ++bit)
      if ((n >> bit & 1u) != 0) multiples[n] ^= std::uint64_t{b} << bit;
  }
  std::uint64_t product = 0;
  for (unsigned shift = 0; shift < 32; shift += 4) product ^= multiples[a >> shift & 0xFu] << shift;
  return ReduceProduct(product);
}

static_assert(MultiplyModPTables(0x12345678u, 0x9ABCDEF0u) == MultiplyModPBitwise(0x12345678u, 0x9ABCDEF0u));
static_assert(MultiplyModPTables(0xFFFFFFFFu, 0xFFFFFFFFu) == MultiplyModPBitwise(0xFFFFFFFFu, 0xFFFFFFFFu));
static_assert(MultiplyModPTables(kOne, 0xDEADBEEFu) == 0xDEADBEEFu);

// x^(8 * d * 256^k) modulo P for every byte d of a length and every byte
// position k: a shift past n zero bytes takes one multiplication per
// non-zero byte of n (two for most files) instead of one per set bit.
using PowerTable = std::array<std::array<std::uint32_t, 256>, 8>;
inline constexpr PowerTable kXToEightTimesDigit = [] {
  PowerTable table{};
  constexpr std::uint32_t kX = kOne >> 1;
  std::uint32_t base = MultiplyModPTables(MultiplyModPTables(kX, kX), MultiplyModPTables(kX, kX));  // x^4
  base = MultiplyModPTables(base, base);                                                            // x^8
  for (auto& row : table) {
    row[0] = kOne;
    for (std::size_t d = 1; d < row.size(); ++d) row[d] = MultiplyModPTables(row[d - 1], base);
    base = MultiplyModPTables(row[255], base);  // x^(8 * 256^(k+1))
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

static_assert(ShiftPastZerosWith<MultiplyModPTables>(kOne, 0) == kOne);
static_assert(ShiftPastZerosWith<MultiplyModPTables>(kOne, 1) == kXToEightTimesDigit[0][1]);
static_assert(ShiftPastZerosWith<MultiplyModPTables>(kOne, 256) ==
              MultiplyModPTables(kXToEightTimesDigit[0][255], kXToEightTimesDigit[0][1]));
static_assert(ShiftPastZerosWith<MultiplyModPTables>(0x12345678u, 0x0100000000000001u) ==
              MultiplyModPBitwise(MultiplyModPBitwise(0x12345678u, kXToEightTimesDigit[0][1]),
                                  kXToEightTimesDigit[7][1]));

}  // namespace pelorin::crc_detail

#include <array>

#include "crc32.h"
#include "crc_table.h"

namespace pelorin {

namespace {

// a * b modulo P, both reflected polynomials (bit 31 holds x^0). The
// carry-less product is taken four bits of a at a time; in it, bit k holds
// x^(62 - k). Its terms from x^32 up are then brought below x^32 as a CRC
// register is moved past four zero bytes, with the slice tables.
constexpr std::uint32_t MultiplyModP(std::uint32_t a, std::uint32_t b) noexcept {
  std::array<std::uint64_t, 16> multiples{};  // b times each polynomial of four bits
  for (std::size_t n = 1; n < multiples.size(); ++n) {
    multiples[n] = (n & 1u) != 0 ? b : 0;
    for (unsigned bit = 1; bit < 4; ++bit)
      if ((n >> bit & 1u) != 0) multiples[n] ^= std::uint64_t{b} << bit;
  }
  std::uint64_t product = 0;
  for (unsigned shift = 0; shift < 32; shift += 4) product ^= multiples[a >> shift & 0xFu] << shift;
  product <<= 1;                                          // now bit 63 holds x^0
  const auto high = static_cast<std::uint32_t>(product);  // x^32 and up, x^32 at bit 31
  return static_cast<std::uint32_t>(product >> 32) ^ kCrcSliceTables[3][high & 0xFFu] ^
         kCrcSliceTables[2][high >> 8 & 0xFFu] ^ kCrcSliceTables[1][high >> 16 & 0xFFu] ^
         kCrcSliceTables[0][high >> 24];
}

// The same, a term at a time: what the fast form is checked against.
constexpr std::uint32_t MultiplyModPBitwise(std::uint32_t a, std::uint32_t b) noexcept {
  std::uint32_t product = 0;
  for (std::uint32_t term = 1u << 31; term != 0; term >>= 1) {
    product ^= b & (0u - static_cast<std::uint32_t>((a & term) != 0));
    b = (b >> 1) ^ (kCrcPolynomial & (0u - (b & 1u)));  // b * x
  }
  return product;
}

static_assert(MultiplyModP(0x12345678u, 0x9ABCDEF0u) == MultiplyModPBitwise(0x12345678u, 0x9ABCDEF0u));
static_assert(MultiplyModP(0xFFFFFFFFu, 0xFFFFFFFFu) == MultiplyModPBitwise(0xFFFFFFFFu, 0xFFFFFFFFu));
static_assert(MultiplyModP(1u << 31, 0xDEADBEEFu) == 0xDEADBEEFu);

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

// `crc` times x^(8 * bytes) modulo P: one multiplication per non-zero
// byte of the length.
constexpr std::uint32_t ShiftPastZeros(std::uint32_t crc, std::uint64_t bytes) noexcept {
  for (std::size_t k = 0; bytes != 0; ++k, bytes >>= 8)
    if ((bytes & 0xFFu) != 0) crc = MultiplyModP(kXToEightTimesDigit[k][bytes & 0xFFu], crc);
  return crc;
}

// x^(8 * bytes) modulo P.
constexpr std::uint32_t XToEightTimes(std::uint64_t bytes) noexcept { return ShiftPastZeros(kOne, bytes); }

static_assert(XToEightTimes(0) == kOne);
static_assert(XToEightTimes(1) == kXToEightTimesDigit[0][1]);
static_assert(XToEightTimes(256) == MultiplyModP(kXToEightTimesDigit[0][255], kXToEightTimesDigit[0][1]));

}  // namespace

std::uint32_t CombineCrc(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB) noexcept {
  // Shifting A's CRC past B's bytes multiplies it by x^(8 * lengthB); the
  // presets and inversions of the two cancel out in the sum.
  return ShiftPastZeros(crcA, lengthB) ^ crcB;
}

std::uint32_t UpdateCrcWithZeros(std::uint32_t crc, std::uint64_t length) noexcept {
  // Without preset or inversion, each zero byte multiplies the register by x^8.
  return ShiftPastZeros(crc, length);
}

}  // namespace pelorin

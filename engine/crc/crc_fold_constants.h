#pragma once

#include <cstdint>

// Constants for folding a reflected CRC-32 with carry-less multiplication.
//
// A 128-bit chunk A of the stream, D bits before the chunk it is folded into,
// splits into its first 64 bits H (the low quadword, as loaded) and its last
// 64 bits L. Moving A forward by D bits means multiplying by x^D modulo the
// polynomial P: A*x^D = H*x^(D+64) + L*x^D. A reflected carry-less product of
// 64-bit operands is shifted by one bit, and the 32-bit constant is placed
// one bit up to make up for it, hence the "<< 1" below and the 33-bit values.
namespace pelorin::crc_detail {

// P in normal (non-reflected) form, including the x^32 term.
inline constexpr std::uint64_t kCrcPolynomialNormal = 0x104C11DB7u;

// x^n mod P, in normal form.
consteval std::uint32_t XPowModP(unsigned n) {
  std::uint64_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if ((r & (std::uint64_t{1} << 32)) != 0) r ^= kCrcPolynomialNormal;
  }
  return static_cast<std::uint32_t>(r);
}

consteval std::uint32_t Reflect32(std::uint32_t v) {
  std::uint32_t r = 0;
  for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
  return r;
}

// The multiplier that carries a 64-bit half n-32 bits further: x^n mod P,
// reflected and shifted for a reflected carry-less multiply.
consteval std::uint64_t FoldMultiplier(unsigned n) { return std::uint64_t{Reflect32(XPowModP(n))} << 1; }

// Pair of multipliers folding a 128-bit chunk forward by `bits`:
// low quadword (H) by x^(bits+32), high quadword (L) by x^(bits-32).
struct FoldPair {
  std::uint64_t forHigh;  // applied to the low quadword (first 64 bits)
  std::uint64_t forLow;   // applied to the high quadword (last 64 bits)
};

consteval FoldPair FoldBy(unsigned bits) { return {FoldMultiplier(bits + 32), FoldMultiplier(bits - 32)}; }

}  // namespace pelorin::crc_detail

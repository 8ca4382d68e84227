// Multiplication modulo P on PCLMULQDQ, for combining CRCs. Built with its
// own target flag (PCLMULQDQ alone, which changes no other code the compiler
// makes); called only after the processor has been checked.
#include <wmmintrin.h>

#include <cstdint>

#include "crc32_multiply.h"
#include "crc32_x86.h"

namespace pelorin::crc_detail {

namespace {

inline std::uint32_t Multiply(std::uint32_t a, std::uint32_t b) noexcept {
  // One carry-less product of the two reflected polynomials, in which bit k
  // holds x^(62 - k); then the same reduction as the portable form's, which
  // is quicker here than a Barrett reduction's two further products.
  const __m128i product =
      _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(a)), _mm_cvtsi32_si128(static_cast<int>(b)), 0x00);
  return ReduceProduct(static_cast<std::uint64_t>(_mm_cvtsi128_si64(product)));
}

}  // namespace

std::uint32_t MultiplyModPClmul(std::uint32_t a, std::uint32_t b) noexcept { return Multiply(a, b); }

std::uint32_t ShiftPastZerosClmul(std::uint32_t crc, std::uint64_t bytes) noexcept {
  return ShiftPastZerosWith<Multiply>(crc, bytes);
}

}  // namespace pelorin::crc_detail

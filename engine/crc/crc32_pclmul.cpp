// PCLMULQDQ kernel for x86-64 processors since 2010. Built with its own
// target flags; called only after the processor has been checked.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "crc32.h"
#include "crc32_x86.h"
#include "crc_fold_constants.h"

namespace pelorin::crc_detail {
namespace {

using Vec = __m128i;
constexpr std::size_t kVecBytes = 16;
constexpr std::size_t kLanes = 8;

inline Vec Load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline Vec Splat(FoldPair k) {
  return _mm_set_epi64x(static_cast<long long>(k.forLow), static_cast<long long>(k.forHigh));
}

inline Vec FoldXor(Vec acc, Vec k, Vec data) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x00), _mm_clmulepi64_si128(acc, k, 0x11)), data);
}

inline Vec XorLow32(Vec v, std::uint32_t crc) { return _mm_xor_si128(v, _mm_cvtsi32_si128(static_cast<int>(crc))); }

inline __m128i NarrowTo128(Vec v) { return v; }

}  // namespace

#define CRC_FOLD_KERNEL UpdateCrcPclmul
#define CRC_FOLD_SHORT UpdateCrcSlice8
#include "crc32_fold_body.h"
#undef CRC_FOLD_SHORT
#undef CRC_FOLD_KERNEL

}  // namespace pelorin::crc_detail

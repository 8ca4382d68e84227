// VPCLMULQDQ kernel on 512-bit vectors (AVX-512). Built with its own target
// flags; called only after the processor and the OS have been checked.
// GCC 12's AVX-512 headers trip its own -Wmaybe-uninitialized through their
// "undefined" placeholder vectors (GCC bug 105593); nothing here is.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "crc32.h"
#include "crc32_x86.h"
#include "crc_fold_constants.h"

namespace pelorin::crc_detail {
namespace {

using Vec = __m512i;
constexpr std::size_t kVecBytes = 64;
constexpr std::size_t kLanes = 8;

inline Vec Load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }

inline Vec Splat(FoldPair k) {
  return _mm512_broadcast_i32x4(_mm_set_epi64x(static_cast<long long>(k.forLow), static_cast<long long>(k.forHigh)));
}

inline Vec FoldXor(Vec acc, Vec k, Vec data) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, k, 0x00), _mm512_clmulepi64_epi128(acc, k, 0x11), data,
                                   0x96);  // three-way xor
}

inline Vec XorLow32(Vec v, std::uint32_t crc) {
  return _mm512_xor_si512(v, _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
}

// Lanes 0..2 are carried forward by 384, 256 and 128 bits onto lane 3.
inline __m128i NarrowTo128(Vec v) {
  constexpr FoldPair k384 = FoldBy(384);
  constexpr FoldPair k256 = FoldBy(256);
  constexpr FoldPair k128 = FoldBy(128);
  const Vec k = _mm512_set_epi64(0, 0, static_cast<long long>(k128.forLow), static_cast<long long>(k128.forHigh),
                                 static_cast<long long>(k256.forLow), static_cast<long long>(k256.forHigh),
                                 static_cast<long long>(k384.forLow), static_cast<long long>(k384.forHigh));
  const Vec moved = _mm512_xor_si512(_mm512_clmulepi64_epi128(v, k, 0x00), _mm512_clmulepi64_epi128(v, k, 0x11));
  __m128i x = _mm512_extracti32x4_epi32(v, 3);
  x = _mm_ternarylogic_epi64(x, _mm512_castsi512_si128(moved), _mm512_extracti32x4_epi32(moved, 1), 0x96);
  return _mm_ternarylogic_epi64(x, _mm512_extracti32x4_epi32(moved, 2), _mm512_extracti32x4_epi32(moved, 3), 0x96);
}

}  // namespace

#define CRC_FOLD_KERNEL UpdateCrcVpclmulAvx512
#define CRC_FOLD_SHORT UpdateCrcPclmul
#include "crc32_fold_body.h"
#undef CRC_FOLD_SHORT
#undef CRC_FOLD_KERNEL

}  // namespace pelorin::crc_detail

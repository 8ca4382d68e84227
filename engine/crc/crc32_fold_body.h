// The folding CRC-32 kernel, written once and compiled once per instruction
// set. The including file defines, in an anonymous namespace:
//   Vec, kVecBytes, kLanes       the vector type, its width, accumulators
//   Load(p), Splat(pair)         unaligned load; a fold pair in every lane
//   FoldXor(acc, k, data)        acc carried forward by k, xor data
//   XorLow32(v, crc)             xor the register into the first four bytes
//   NarrowTo128(v)               fold a whole vector down to its last lane
// and CRC_FOLD_KERNEL, the name of the function to define, and
// CRC_FOLD_SHORT, the function that takes inputs too short for it.
// No include guard: meant to be included once per kernel file.

std::uint32_t CRC_FOLD_KERNEL(std::uint32_t crc, const std::uint8_t* p, std::size_t n) noexcept {
  constexpr std::size_t kStride = kLanes * kVecBytes;
  // Too short to fill the accumulators twice.
  if (n < 2 * kStride) return CRC_FOLD_SHORT(crc, p, n);

  Vec acc[kLanes];
#pragma GCC unroll 16
  for (std::size_t i = 0; i < kLanes; ++i) acc[i] = Load(p + i * kVecBytes);
  // With the register folded into the first bytes, the stream can be
  // reduced from a zero register: crc(r, M) == crc(0, M ^ r).
  acc[0] = XorLow32(acc[0], crc);
  p += kStride;
  n -= kStride;

  const Vec byStride = Splat(crc_detail::FoldBy(kStride * 8));
  while (n >= kStride) {
#pragma GCC unroll 16
    for (std::size_t i = 0; i < kLanes; ++i) acc[i] = FoldXor(acc[i], byStride, Load(p + i * kVecBytes));
    p += kStride;
    n -= kStride;
  }

  const Vec byVector = Splat(crc_detail::FoldBy(kVecBytes * 8));
  Vec v = acc[0];
#pragma GCC unroll 16
  for (std::size_t i = 1; i < kLanes; ++i) v = FoldXor(v, byVector, acc[i]);
  while (n >= kVecBytes) {
    v = FoldXor(v, byVector, Load(p));
    p += kVecBytes;
    n -= kVecBytes;
  }

  __m128i x = NarrowTo128(v);
  constexpr crc_detail::FoldPair kBy128 = crc_detail::FoldBy(128);
  const __m128i by128 = _mm_set_epi64x(static_cast<long long>(kBy128.forLow), static_cast<long long>(kBy128.forHigh));
  while (n >= 16) {
    x = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, by128, 0x00), _mm_clmulepi64_si128(x, by128, 0x11)),
                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    p += 16;
    n -= 16;
  }

  // The 128-bit remainder is congruent to everything folded so far; its
  // CRC from a zero register, followed by the last bytes, is the result.
  alignas(16) std::uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
  return UpdateCrcSlice8(UpdateCrcSlice8(0, rest, sizeof rest), p, n);
}

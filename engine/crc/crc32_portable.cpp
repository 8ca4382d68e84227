/*
 * Table-driven CRC-32 for any processor: whole groups of eight bytes go through the slice tables,
 * the zero to seven left over through the byte-wise loop.
 */
#include <bit>
#include <cstring>

#include "crc32.h"

namespace pelorin {

std::uint32_t UpdateCrcBytewise(std::uint32_t crc, const std::uint8_t* data, std::size_t length) noexcept {
  for (std::size_t i = 0; i < length; ++i) crc = CrcTable[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
  return crc;
}

std::uint32_t UpdateCrcSlice8(std::uint32_t crc, const std::uint8_t* data, std::size_t length) noexcept {
  const auto& t = kCrcSliceTables;
  while (length >= 8) {
    std::uint32_t lo = 0;
    std::uint32_t hi = 0;
    std::memcpy(&lo, data, 4);
    std::memcpy(&hi, data + 4, 4);
    // The lookups need the first byte lowest.
    if constexpr (std::endian::native == std::endian::big) {
      lo = __builtin_bswap32(lo);
      hi = __builtin_bswap32(hi);
    }
    lo ^= crc;
    // Byte 0 has seven bytes after it, hence t[7]; byte 7 has none, hence t[0].
    crc = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^ t[3][hi & 0xFFu] ^
          t[2][(hi >> 8) & 0xFFu] ^ t[1][(hi >> 16) & 0xFFu] ^ t[0][hi >> 24];
    data += 8;
    length -= 8;
  }
  return UpdateCrcBytewise(crc, data, length);
}

}  // namespace pelorin

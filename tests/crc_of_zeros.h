#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace pelorin::test {

// The CRC of `count` zero bytes, as zlib computes it: what a hole, a sparse
// file or one truncated and grown again reads as.
inline std::uint32_t CrcOfZeros(std::int64_t count) {
  static const std::vector<Bytef> zeros(1 << 20, 0);
  uLong crc = 0;
  while (count > 0) {
    const auto n = static_cast<uInt>(std::min<std::int64_t>(count, static_cast<std::int64_t>(zeros.size())));
    crc = crc32(crc, zeros.data(), n);
    count -= n;
  }
  return static_cast<std::uint32_t>(crc);
}

}  // namespace pelorin::test

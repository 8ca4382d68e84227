/*
 * Reads one range of a file block by block, chaining each block into the caller's CRC register
 * until the limit, the end of the file, an error or a stop.
 */
#include "piece_reader.h"

#include <algorithm>
#include <cerrno>

#include "file_reader.h"

namespace pelorin {

PieceResult ReadPiece(int fd, const PieceRange& range, std::uint32_t crc, CrcFunction fold,
                      std::span<std::uint8_t, kReadBlockSize> buffer, const std::atomic<bool>& stop,
                      std::atomic<std::int64_t>* count) noexcept {
  PieceResult result;
  result.crc = crc;
  while (result.length < range.limit) {
    if (stop.load(std::memory_order_relaxed)) {
      result.stopped = true;
      break;
    }
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlockSize, range.limit - result.length));
    const std::uint64_t at = range.offset + result.length;
    const ssize_t n = ReadBlockAt(fd, buffer.data(), wanted, at);
    if (n < 0) {
      // What was folded before the failure stays in crc and length.
      result.error = errno;
      break;
    }
    if (n == 0) break;
    const auto delivered = static_cast<std::size_t>(n);
    result.crc = fold(result.crc, buffer.data(), delivered);
    result.length += delivered;
    if (count != nullptr) count->fetch_add(static_cast<std::int64_t>(delivered), std::memory_order_relaxed);
    // Any other short read loops for the rest; with offset 0 and sizeAtOpen 100, a read of 100
    // bytes ends here, sparing one that would return 0.
    if (delivered < wanted && range.limit == kToEndOfFile && at + delivered == range.sizeAtOpen) break;
  }
  return result;
}

// Passed as fold, it leaves ReadPiece's reading and counting as they are, and the starting crc
// comes back.
std::uint32_t SkipCrc(std::uint32_t crc, const std::uint8_t* /*data*/, std::size_t /*length*/) noexcept { return crc; }

}  // namespace pelorin

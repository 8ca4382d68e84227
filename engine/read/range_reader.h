#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <span>
#include <stop_token>

#include "chunk_map.h"
#include "crc32.h"
#include "digest.h"
#include "file_hash.h"
#include "file_identity.h"
#include "read_block.h"
#include "read_limiter.h"
#include "unique_fd.h"

namespace pelorin {

inline constexpr std::uint64_t kToEndOfFile = std::numeric_limits<std::uint64_t>::max();

// Where the first bytes of a range came from, when asked.
enum class Residence : unsigned char {
  kUnasked,   // not asked, or nothing to read
  kInMemory,  // the system had them: reading costs only copying
  kOnDevice,  // the read waited on the device
  kUnknown,   // the file system cannot tell
};

// What reading one range of a file (the whole file, or a chunk of it) gave.
struct RangeResult {
  std::uint32_t crc = 0;     // the CRC register after the bytes delivered
  std::uint64_t length = 0;  // bytes delivered
  int error = 0;             // errno of the read that failed, 0 when none did
  bool stopped = false;      // a stop request ended it early
  Residence residence = Residence::kUnasked;
  // Some of it was read through the system's cache, though it was asked
  // past it: the file system refused a direct read for its alignment.
  bool throughCache = false;
};

// Where a range lies in its file and what is known of it.
struct FileRange {
  std::uint64_t offset = 0;
  std::uint64_t limit = kToEndOfFile;  // bytes at most, or to the end of the file
  // The file's size when it was opened. A short read that ends exactly there
  // is the end of the file: no further read just to be told so.
  std::uint64_t sizeAtOpen = 0;
};

// Reads the range of the open file `fd` a buffer at a time, folding each
// read into `crc` with `fold`: as many whole kReadBlockSize blocks (the
// one-reader walk's) as the buffer holds, or all of a smaller buffer. Where
// a read of several blocks fails, the rest is read block by block, so the
// failure comes at the same block, with the same bytes before it, as on the
// one-reader walk. Checks `stop` before every read. Where `count` is given,
// adds every read to it as soon as it is delivered. With `askResidence`,
// also tells whether its first bytes had to come from the device. Where
// `hash` is given, every block delivered is handed to it too, in order.
// Where a `limiter` is given, every read first takes from it the bytes it
// expects to deliver, and settles for what it did; a stop request wakes
// a read that waits there, and ends the range as stopped.
RangeResult ReadFileRange(Descriptor fd, const FileRange& range, std::uint32_t crc, CrcFunction fold,
                          std::span<std::uint8_t> buffer, const std::stop_token& stop, std::atomic<std::int64_t>* count,
                          bool askResidence = false, FileHash* hash = nullptr, ReadLimiter* limiter = nullptr) noexcept;

// Folds `length` zero bytes with `fold`: a hole, without reading it.
std::uint32_t FoldZeros(CrcFunction fold, std::uint32_t crc, std::uint64_t length) noexcept;

// Reads one chunk of a mapped file: folds the hole before it, then reads its
// data as ReadFileRange does (the last chunk to the end of the file). The hole's
// bytes count as delivered: they are bytes of the stream, and a `hash`
// hashes them as the zeros they read as; they are not read, and take
// nothing from a `limiter`.
RangeResult ReadMappedChunk(Descriptor fd, const ChunkMap::Chunk& chunk, std::uint64_t sizeAtOpen, std::uint32_t crc,
                            CrcFunction fold, std::span<std::uint8_t> buffer, const std::stop_token& stop,
                            std::atomic<std::int64_t>* count, bool askResidence = false, FileHash* hash = nullptr,
                            ReadLimiter* limiter = nullptr) noexcept;

// Files smaller than this are read whole, holes and all: mapping them would
// cost more than reading the little they could spare.
inline constexpr std::uint64_t kSmallestFileMapped = std::uint64_t{1} << 20;

// Reads a whole open file as one reader does. A file that may have holes
// (and is not small) is mapped first, and its holes folded without reading;
// any other is read as ReadFileRange reads, with not one call more. A
// `hash` is handed every byte in order, the holes' zeros included.
RangeResult ReadWholeFile(Descriptor fd, const FileIdentity& identity, std::uint32_t crc, CrcFunction fold,
                          std::span<std::uint8_t> buffer, const std::stop_token& stop, std::atomic<std::int64_t>* count,
                          FileHash* hash = nullptr, bool askResidence = false, ReadLimiter* limiter = nullptr) noexcept;

// ReadWholeFile with a hash of `algorithm` taken of every byte by `hash`,
// which its caller keeps for file after file: it is reset first, and its
// value left in `digest` where the file was read to its end without
// failing. None asked (kNone), ReadWholeFile itself. Where no hash could be
// had (`hash` null: memory), the file fails there with ENOMEM, unread:
// never a file heard of without the hash asked.
RangeResult ReadWholeFileHashed(Descriptor fd, const FileIdentity& identity, std::uint32_t crc, CrcFunction fold,
                                HashAlgorithm algorithm, FileHash* hash, std::span<std::uint8_t> buffer,
                                const std::stop_token& stop, std::atomic<std::int64_t>* count, bool askResidence,
                                Digest& digest, ReadLimiter* limiter = nullptr) noexcept;

// A fold that leaves the register as it is: reading without the CRC.
std::uint32_t SkipCrc(std::uint32_t crc, const std::uint8_t* data, std::size_t length) noexcept;

}  // namespace pelorin

#include "range_reader.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "file_reader.h"

namespace pelorin {

namespace {

// Reads the first block only from memory, to learn where the range lies.
// Whatever goes wrong, the plain read that follows has the last word: it
// alone reports failures and the end of the file.
ssize_t ReadFirstBlockAsking(Descriptor fd, std::uint8_t* buffer, std::size_t wanted, std::uint64_t at,
                             Residence& residence, bool& throughCache) noexcept {
  const ssize_t n = ReadBlockAtIfCached(fd, buffer, wanted, at);
  if (n > 0) {
    residence = Residence::kInMemory;
    return n;
  }
  residence = n < 0 && errno == EAGAIN ? Residence::kOnDevice : Residence::kUnknown;
  return ReadBlockAt(fd, buffer, wanted, at, throughCache);
}

// What a read at `at` asks for of a file `size` long at its opening: to its
// end and a byte more, in whole blocks, so that a short read tells the end
// and a file grown since reads on. No more: past the cache the system
// makes ready every byte of a direct read asked for, well past the end of
// a small file (one of 31 KiB asked for in 4 MiB took twice the time of
// 128 KiB). What a file has grown by is read as much as the buffer holds.
std::uint64_t ReadToEnd(std::uint64_t size, std::uint64_t at) noexcept {
  if (at > 0 && at >= size) return kToEndOfFile;
  return ((size - at) / kReadBlockSize + 1) * kReadBlockSize;
}

}  // namespace

RangeResult ReadFileRange(Descriptor fd, const FileRange& range, std::uint32_t crc, CrcFunction fold,
                          std::span<std::uint8_t> buffer, const std::stop_token& stop, std::atomic<std::int64_t>* count,
                          bool askResidence, FileHash* hash, ReadLimiter* limiter) noexcept {
  RangeResult result;
  // An empty file has nothing on the device to wait for.
  bool ask = askResidence && range.sizeAtOpen > range.offset;
  std::size_t readSize =
      buffer.size() >= kReadBlockSize ? buffer.size() / kReadBlockSize * kReadBlockSize : buffer.size();
  if (limiter != nullptr && readSize > kReadBlockSize)
    readSize = static_cast<std::size_t>(std::min<std::uint64_t>(readSize, limiter->MostPerRead(kReadBlockSize)));
  result.crc = crc;
  while (result.length < range.limit) {
    if (stop.stop_requested()) {
      result.stopped = true;
      break;
    }
    const std::uint64_t at = range.offset + result.length;
    const std::size_t wanted = static_cast<std::size_t>(
        std::min({std::uint64_t{readSize}, range.limit - result.length, ReadToEnd(range.sizeAtOpen, at)}));
    // What the read is expected to deliver, not what it asks for: the block
    // asked for past a file's end, to learn of the end, costs nothing.
    const std::uint64_t expected = at < range.sizeAtOpen ? std::min<std::uint64_t>(wanted, range.sizeAtOpen - at) : 0;
    if (limiter != nullptr && !limiter->Take(expected, stop)) {
      result.stopped = true;
      break;
    }
    const ssize_t n = ask ? ReadFirstBlockAsking(fd, buffer.data(), wanted, at, result.residence, result.throughCache)
                          : ReadBlockAt(fd, buffer.data(), wanted, at, result.throughCache);
    ask = false;
    if (limiter != nullptr) limiter->Settle(std::max<std::int64_t>(n, 0) - static_cast<std::int64_t>(expected));
    if (n < 0 && wanted > kReadBlockSize) {
      readSize = kReadBlockSize;  // find the very block that fails
      continue;
    }
    if (n < 0) {
      result.error = errno;
      break;
    }
    if (n == 0) break;
    const auto delivered = static_cast<std::size_t>(n);
    result.crc = fold(result.crc, buffer.data(), delivered);
    if (hash != nullptr) hash->Update(buffer.first(delivered));
    result.length += delivered;
    if (count != nullptr) count->fetch_add(static_cast<std::int64_t>(delivered), std::memory_order_relaxed);
    if (delivered < wanted && range.limit == kToEndOfFile && at + delivered == range.sizeAtOpen) break;
  }
  return result;
}

std::uint32_t FoldZeros(CrcFunction fold, std::uint32_t crc, std::uint64_t length) noexcept {
  return fold == &SkipCrc ? crc : UpdateCrcWithZeros(crc, length);
}

RangeResult ReadMappedChunk(Descriptor fd, const ChunkMap::Chunk& chunk, std::uint64_t sizeAtOpen, std::uint32_t crc,
                            CrcFunction fold, std::span<std::uint8_t> buffer, const std::stop_token& stop,
                            std::atomic<std::int64_t>* count, bool askResidence, FileHash* hash,
                            ReadLimiter* limiter) noexcept {
  std::uint64_t zeros = 0;
  if (chunk.zerosBefore > 0) {
    if (stop.stop_requested()) {
      RangeResult stopped;
      stopped.crc = crc;
      stopped.stopped = true;
      return stopped;
    }
    crc = FoldZeros(fold, crc, chunk.zerosBefore);
    if (hash != nullptr) hash->Zeros(chunk.zerosBefore);
    zeros = chunk.zerosBefore;
    if (count != nullptr) count->fetch_add(static_cast<std::int64_t>(zeros), std::memory_order_relaxed);
  }
  const FileRange range{chunk.offset, chunk.last ? kToEndOfFile : chunk.length, sizeAtOpen};
  RangeResult result = ReadFileRange(fd, range, crc, fold, buffer, stop, count, askResidence, hash, limiter);
  result.length += zeros;
  return result;
}

RangeResult ReadWholeFile(Descriptor fd, const FileIdentity& identity, std::uint32_t crc, CrcFunction fold,
                          std::span<std::uint8_t> buffer, const std::stop_token& stop, std::atomic<std::int64_t>* count,
                          FileHash* hash, bool askResidence, ReadLimiter* limiter) noexcept {
  if (!identity.mayHaveHoles || identity.size < kSmallestFileMapped)
    return ReadFileRange(fd, {0, kToEndOfFile, identity.size}, crc, fold, buffer, stop, count, askResidence, hash,
                         limiter);
  // One reader reads each run of data in one go: no finer cut is needed.
  constexpr std::uint64_t kWholeRuns = std::uint64_t{1} << 40;
  const ChunkMap map = ChunkMap::OfFile(fd, identity.size, kWholeRuns);
  RangeResult whole;
  whole.crc = crc;
  for (std::uint64_t i = 0; i < map.Count(); ++i) {
    const ChunkMap::Chunk chunk = map.At(i);
    const RangeResult read = ReadMappedChunk(fd, chunk, identity.size, whole.crc, fold, buffer, stop, count,
                                             askResidence && i == 0, hash, limiter);
    if (i == 0) whole.residence = read.residence;
    whole.crc = read.crc;
    whole.length += read.length;
    whole.error = read.error;
    whole.stopped = read.stopped;
    whole.throughCache = whole.throughCache || read.throughCache;
    // A failure, a stop, or the end of the file before the map's: no more.
    if (read.error != 0 || read.stopped || read.length < ChunkMap::Span(chunk)) break;
  }
  return whole;
}

RangeResult ReadWholeFileHashed(Descriptor fd, const FileIdentity& identity, std::uint32_t crc, CrcFunction fold,
                                HashAlgorithm algorithm, FileHash* hash, std::span<std::uint8_t> buffer,
                                const std::stop_token& stop, std::atomic<std::int64_t>* count, bool askResidence,
                                Digest& digest, ReadLimiter* limiter) noexcept {
  if (algorithm == HashAlgorithm::kNone)
    return ReadWholeFile(fd, identity, crc, fold, buffer, stop, count, nullptr, askResidence, limiter);
  if (hash == nullptr) {
    RangeResult failed;
    failed.crc = crc;
    failed.error = ENOMEM;
    return failed;
  }
  hash->Reset();
  const RangeResult read = ReadWholeFile(fd, identity, crc, fold, buffer, stop, count, hash, askResidence, limiter);
  if (read.error == 0 && !read.stopped) digest = hash->Finish();
  return read;
}

std::uint32_t SkipCrc(std::uint32_t crc, const std::uint8_t* /*data*/, std::size_t /*length*/) noexcept { return crc; }

}  // namespace pelorin

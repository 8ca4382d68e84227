#include "chunk_map.h"

#include <algorithm>
#include <new>

#include "file_reader.h"

namespace pelorin {

ChunkMap::ChunkMap(std::uint64_t size, std::uint64_t chunkSize) noexcept
    : size_(size),
      chunkSize_(std::max<std::uint64_t>(chunkSize, 1)),
      denseFrom_(0),
      denseFirst_(0),
      count_(std::max<std::uint64_t>(ChunksOf(size), 1)) {}

ChunkMap ChunkMap::OfFile(Descriptor fd, std::uint64_t size, std::uint64_t chunkSize) noexcept {
  ChunkMap map(size, chunkSize);
  try {
    std::uint64_t at = 0;
    std::uint64_t chunks = 0;
    while (map.runs_.size() < kMostRunsMapped) {
      const std::optional<DataRun> run = NextDataRun(fd, at);
      if (!run || run->start < at) break;  // cannot tell: the rest is read
      // What lies past the size the file had at open is the end's to read.
      const std::uint64_t start = std::min(run->start, size);
      const std::uint64_t end = std::min(run->end, size);
      if (start == size) {  // only a hole left
        map.denseZeros_ = size - at;
        at = size;
        break;
      }
      if (end <= start) break;
      map.runs_.push_back({start - at, start, end - start, chunks});
      chunks += map.ChunksOf(end - start);
      at = end;
    }
    map.denseFrom_ = at;
    map.denseFirst_ = chunks;
    map.count_ = chunks + std::max<std::uint64_t>(map.ChunksOf(size - at), 1);
  } catch (const std::bad_alloc&) {
    return ChunkMap(size, chunkSize);
  }
  return map;
}

bool ChunkMap::ChunksStartOn(std::uint64_t alignment) const noexcept {
  // A run's first chunk starts where its hole does, the others on from its
  // data; the rest after a hole alone is one chunk, of zeros.
  const auto on = [alignment](std::uint64_t offset) { return offset % alignment == 0; };
  if (!on(chunkSize_) || !on(denseFrom_ - denseZeros_)) return false;
  return std::all_of(runs_.begin(), runs_.end(), [&](const Run& run) {
    return on(run.offset - run.zerosBefore) && (run.length <= chunkSize_ || on(run.offset));
  });
}

ChunkMap::Chunk ChunkMap::At(std::uint64_t index) const noexcept {
  Chunk chunk;
  chunk.last = index + 1 >= count_;
  if (index < denseFirst_) {
    // The run holding the chunk: the last one whose first chunk is not after it.
    const auto after = std::upper_bound(runs_.begin(), runs_.end(), index,
                                        [](std::uint64_t i, const Run& run) { return i < run.firstChunk; });
    const Run& run = *(after - 1);
    const std::uint64_t into = (index - run.firstChunk) * chunkSize_;
    chunk.zerosBefore = into == 0 ? run.zerosBefore : 0;
    chunk.offset = run.offset + into;
    chunk.length = std::min(chunkSize_, run.length - into);
    return chunk;
  }
  const std::uint64_t into = (index - denseFirst_) * chunkSize_;
  chunk.zerosBefore = into == 0 ? denseZeros_ : 0;
  chunk.offset = denseFrom_ + into;
  chunk.length = chunk.offset < size_ ? std::min(chunkSize_, size_ - chunk.offset) : 0;
  return chunk;
}

}  // namespace pelorin

#pragma once

#include <cstdint>
#include <vector>

#include "unique_fd.h"

namespace pelorin {

// Where the chunks of a file lie. Without holes, chunks of a fixed size from
// the start. With holes, each run of data the file system reports is cut
// into chunks, and the hole before a run goes with its first chunk, folded
// as zeros without being read. The chunks tile the file in order; the last
// is read on to the end of the file, wherever that is by then.
class ChunkMap {
 public:
  struct Chunk {
    std::uint64_t zerosBefore = 0;  // the hole folded before the data
    std::uint64_t offset = 0;       // where the data starts
    std::uint64_t length = 0;       // the data to read, unless it is the last chunk
    bool last = false;              // read to the end of the file
  };

  // A file read as data throughout.
  ChunkMap(std::uint64_t size, std::uint64_t chunkSize) noexcept;

  // Asks the file system where the data of an open file of `size` bytes
  // lies. Where it cannot tell, or for the runs beyond the first
  // kMostRunsMapped, the rest is read as data: never a wrong result, only a
  // hole read. Out of memory, the whole file is read as data.
  static ChunkMap OfFile(Descriptor fd, std::uint64_t size, std::uint64_t chunkSize) noexcept;

  // Enough for most sparse files, in a few MiB at most.
  static constexpr std::size_t kMostRunsMapped = 1 << 16;

  [[nodiscard]] std::uint64_t Count() const noexcept { return count_; }
  // Whether every chunk starts, its zeros included, on a multiple of
  // `alignment`: where a hash taken in pieces may start.
  [[nodiscard]] bool ChunksStartOn(std::uint64_t alignment) const noexcept;
  [[nodiscard]] Chunk At(std::uint64_t index) const noexcept;
  // The bytes a chunk stands for, its zeros and its data, as the file was
  // when mapped: a chunk that is not the last and delivers fewer met the
  // end of the file.
  [[nodiscard]] static std::uint64_t Span(const Chunk& chunk) noexcept { return chunk.zerosBefore + chunk.length; }

 private:
  // A run of data and the hole before it, with the index of its first chunk.
  struct Run {
    std::uint64_t zerosBefore;
    std::uint64_t offset;
    std::uint64_t length;
    std::uint64_t firstChunk;
  };

  [[nodiscard]] std::uint64_t ChunksOf(std::uint64_t length) const noexcept {
    return (length + chunkSize_ - 1) / chunkSize_;
  }

  std::uint64_t size_;
  std::uint64_t chunkSize_;
  std::vector<Run> runs_;         // the mapped runs, in order
  std::uint64_t denseZeros_ = 0;  // the hole before the rest
  std::uint64_t denseFrom_;       // from here on, read as data in plain chunks
  std::uint64_t denseFirst_;      // the index of the first of those
  std::uint64_t count_;
};

}  // namespace pelorin

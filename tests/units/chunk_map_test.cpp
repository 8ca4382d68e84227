// Where a file's chunks lie: dense maps worked out by hand, and sparse ones
// mapped from files kept in memory (memfd), which tell their holes as tmpfs
// does, so that no tree is made.
#include "chunk_map.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "unique_fd.h"

namespace pelorin {
namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;

// A chunk as (zeros before, offset, length, last), which gtest prints.
using Seen = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, bool>;

std::vector<Seen> ChunksOf(const ChunkMap& map) {
  std::vector<Seen> all;
  for (std::uint64_t i = 0; i < map.Count(); ++i) {
    const ChunkMap::Chunk chunk = map.At(i);
    all.emplace_back(chunk.zerosBefore, chunk.offset, chunk.length, chunk.last);
  }
  return all;
}

// The contract every map keeps: the chunks tile the file from its first
// byte to its size in order, each starting where the one before ended plus
// its hole, none longer than a chunk, and only the last marked last.
void ExpectTiles(const ChunkMap& map, std::uint64_t size, std::uint64_t chunkSize) {
  ASSERT_GE(map.Count(), 1u);
  std::uint64_t at = 0;
  for (std::uint64_t i = 0; i < map.Count(); ++i) {
    SCOPED_TRACE("chunk " + std::to_string(i));
    const ChunkMap::Chunk chunk = map.At(i);
    EXPECT_EQ(chunk.offset, at + chunk.zerosBefore);
    EXPECT_LE(chunk.length, chunkSize);
    EXPECT_EQ(chunk.last, i + 1 == map.Count());
    EXPECT_EQ(ChunkMap::Span(chunk), chunk.zerosBefore + chunk.length);
    // Only the last may be empty: it is read on to the end, wherever that is.
    if (!chunk.last) {
      EXPECT_GT(chunk.length, 0u);
    }
    at = chunk.offset + chunk.length;
  }
  EXPECT_EQ(at, size);
}

struct Dense {
  const char* what;
  std::uint64_t size;
  std::uint64_t chunkSize;
  std::vector<Seen> chunks;
};

// Sizes at and around a chunk's edge: an empty file is one empty chunk,
// a file of exactly one chunk is one, a byte more is two.
TEST(ChunkMap, CutsAFileWithoutHolesIntoChunksFromItsStart) {
  const Dense cases[] = {
      {"empty", 0, kMiB, {{0, 0, 0, true}}},
      {"one byte", 1, kMiB, {{0, 0, 1, true}}},
      {"a byte short of a chunk", kMiB - 1, kMiB, {{0, 0, kMiB - 1, true}}},
      {"exactly one chunk", kMiB, kMiB, {{0, 0, kMiB, true}}},
      {"a byte past one chunk", kMiB + 1, kMiB, {{0, 0, kMiB, false}, {0, kMiB, 1, true}}},
      {"exactly three chunks",
       3 * kMiB,
       kMiB,
       {{0, 0, kMiB, false}, {0, kMiB, kMiB, false}, {0, 2 * kMiB, kMiB, true}}},
      // A chunk size of 0 would cut nothing: one byte a chunk instead.
      {"chunks of no size", 3, 0, {{0, 0, 1, false}, {0, 1, 1, false}, {0, 2, 1, true}}},
  };
  for (const Dense& c : cases) {
    SCOPED_TRACE(c.what);
    const ChunkMap map(c.size, c.chunkSize);
    EXPECT_EQ(ChunksOf(map), c.chunks);
    ExpectTiles(map, c.size, std::max<std::uint64_t>(c.chunkSize, 1));
  }
}

// The largest size a file can have (off_t's largest) counts its chunks
// without overflow: 2^63 - 1 bytes in 1 MiB chunks are 2^43 chunks, the last
// one byte short of a chunk.
TEST(ChunkMap, CountsTheChunksOfTheLargestFile) {
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const ChunkMap map(kLargest, kMiB);
  ASSERT_EQ(map.Count(), std::uint64_t{1} << 43);
  const ChunkMap::Chunk first = map.At(0);
  EXPECT_EQ(first.offset, 0u);
  EXPECT_EQ(first.length, kMiB);
  EXPECT_FALSE(first.last);
  const ChunkMap::Chunk beforeLast = map.At(map.Count() - 2);
  EXPECT_EQ(beforeLast.offset, (std::uint64_t{1} << 63) - 2 * kMiB);
  EXPECT_EQ(beforeLast.length, kMiB);
  EXPECT_FALSE(beforeLast.last);
  const ChunkMap::Chunk last = map.At(map.Count() - 1);
  EXPECT_EQ(last.offset, (std::uint64_t{1} << 63) - kMiB);
  EXPECT_EQ(last.length, kMiB - 1);
  EXPECT_TRUE(last.last);
  EXPECT_EQ(last.offset + last.length, kLargest);
}

// A file kept in memory, `size` bytes long with data only in `data` (offset,
// length): the rest are holes.
struct Layout {
  std::uint64_t size = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> data;
};

UniqueFd MemoryFile(const Layout& layout) {
  UniqueFd fd(::memfd_create("chunk_map_test", MFD_CLOEXEC));
  if (!fd) return fd;
  if (::ftruncate(fd.Get(), static_cast<off_t>(layout.size)) != 0) return {};
  for (const auto& [offset, length] : layout.data) {
    const std::vector<std::uint8_t> bytes(length, 0xA5);
    if (::pwrite(fd.Get(), bytes.data(), bytes.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(length))
      return {};
  }
  return fd;
}

// Holes are told in pages, which may be huge ones: every layout below puts
// its data on 2 MiB boundaries, in multiples of 2 MiB, so that what the
// kernel tells is the layout itself whatever its page.
bool MemoryFilesTellTheirHoles() {
  const UniqueFd probe = MemoryFile({4 * kMiB, {{2 * kMiB, 2 * kMiB}}});
  return probe && ::lseek(probe.Get(), 0, SEEK_DATA) == static_cast<off_t>(2 * kMiB) &&
         ::lseek(probe.Get(), 2 * kMiB, SEEK_HOLE) == static_cast<off_t>(4 * kMiB);
}

// No hole folded as zeros may hide a byte of data.
void ExpectNoDataInHoles(const ChunkMap& map, const Layout& layout) {
  std::uint64_t at = 0;
  for (std::uint64_t i = 0; i < map.Count(); ++i) {
    const ChunkMap::Chunk chunk = map.At(i);
    for (const auto& [offset, length] : layout.data)
      EXPECT_GE(std::max(offset, at), std::min(offset + length, chunk.offset))
          << "chunk " << i << " folds data as zeros";
    at = chunk.offset + chunk.length;
  }
}

struct Sparse {
  const char* what;
  Layout file;
  std::uint64_t sizeAtOpen;  // what the map is asked for: the file may have changed since
  std::uint64_t chunkSize;
  std::vector<Seen> chunks;
};

// Each run of data is cut into chunks of its own, the hole before it goes
// with its first chunk, and a last chunk, at the size, reads on to the end
// of the file. Past the size the file had at open, nothing is mapped.
TEST(ChunkMap, MapsTheRunsOfDataOfASparseFile) {
  if (!MemoryFilesTellTheirHoles()) GTEST_SKIP() << "files in memory tell no holes here";
  constexpr std::uint64_t k768K = 768 * kKiB;
  const Sparse cases[] = {
      {"empty", {0, {}}, 0, kMiB, {{0, 0, 0, true}}},
      {"nothing but a hole", {8 * kMiB, {}}, 8 * kMiB, kMiB, {{8 * kMiB, 8 * kMiB, 0, true}}},
      {"data throughout",
       {4 * kMiB, {{0, 4 * kMiB}}},
       4 * kMiB,
       kMiB,
       {{0, 0, kMiB, false},
        {0, kMiB, kMiB, false},
        {0, 2 * kMiB, kMiB, false},
        {0, 3 * kMiB, kMiB, false},
        {0, 4 * kMiB, 0, true}}},
      {"a hole, then data to the end",
       {8 * kMiB, {{4 * kMiB, 4 * kMiB}}},
       8 * kMiB,
       kMiB,
       {{4 * kMiB, 4 * kMiB, kMiB, false},
        {0, 5 * kMiB, kMiB, false},
        {0, 6 * kMiB, kMiB, false},
        {0, 7 * kMiB, kMiB, false},
        {0, 8 * kMiB, 0, true}}},
      {"data, then a hole to the end",
       {8 * kMiB, {{0, 2 * kMiB}}},
       8 * kMiB,
       kMiB,
       {{0, 0, kMiB, false}, {0, kMiB, kMiB, false}, {6 * kMiB, 8 * kMiB, 0, true}}},
      // Chunks that do not divide the runs: each run ends in a short chunk.
      {"two runs between holes, in chunks of 768 KiB",
       {8 * kMiB, {{0, 2 * kMiB}, {4 * kMiB, 2 * kMiB}}},
       8 * kMiB,
       k768K,
       {{0, 0, k768K, false},
        {0, k768K, k768K, false},
        {0, 2 * k768K, 512 * kKiB, false},
        {2 * kMiB, 4 * kMiB, k768K, false},
        {0, 4 * kMiB + k768K, k768K, false},
        {0, 4 * kMiB + 2 * k768K, 512 * kKiB, false},
        {2 * kMiB, 8 * kMiB, 0, true}}},
      {"grown inside its data since open",
       {4 * kMiB, {{0, 4 * kMiB}}},
       3 * kMiB,
       kMiB,
       {{0, 0, kMiB, false}, {0, kMiB, kMiB, false}, {0, 2 * kMiB, kMiB, false}, {0, 3 * kMiB, 0, true}}},
      // The hole up to the size at open is folded; what lies beyond is the end's to read.
      {"grown past a hole since open",
       {8 * kMiB, {{0, 2 * kMiB}, {6 * kMiB, 2 * kMiB}}},
       4 * kMiB,
       kMiB,
       {{0, 0, kMiB, false}, {0, kMiB, kMiB, false}, {2 * kMiB, 4 * kMiB, 0, true}}},
      // Shrunk since open: the kernel cannot tell of bytes that are gone,
      // so the rest is read as data, and the reads tell where it ends.
      {"shrunk since open",
       {2 * kMiB, {{0, 2 * kMiB}}},
       4 * kMiB,
       kMiB,
       {{0, 0, kMiB, false}, {0, kMiB, kMiB, false}, {0, 2 * kMiB, kMiB, false}, {0, 3 * kMiB, kMiB, true}}},
  };
  for (const Sparse& c : cases) {
    SCOPED_TRACE(c.what);
    const UniqueFd fd = MemoryFile(c.file);
    ASSERT_TRUE(fd);
    const ChunkMap map = ChunkMap::OfFile(fd.Get(), c.sizeAtOpen, c.chunkSize);
    EXPECT_EQ(ChunksOf(map), c.chunks);
    ExpectTiles(map, c.sizeAtOpen, c.chunkSize);
    ExpectNoDataInHoles(map, c.file);
  }
}

// Where the descriptor cannot tell its holes (a pipe, or none at all), the
// file is read as data throughout: the map of a file without holes.
TEST(ChunkMap, ReadsAsDataWhatCannotTellItsHoles) {
  std::array<int, 2> ends{};
  ASSERT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
  const UniqueFd readEnd(ends[0]);
  const UniqueFd writeEnd(ends[1]);
  const std::uint64_t size = 3 * kMiB + 5;
  const std::vector<Seen> dense = ChunksOf(ChunkMap(size, kMiB));
  ASSERT_EQ(dense.size(), 4u);
  EXPECT_EQ(ChunksOf(ChunkMap::OfFile(readEnd.Get(), size, kMiB)), dense);
  EXPECT_EQ(ChunksOf(ChunkMap::OfFile(kNoDescriptor, size, kMiB)), dense);
}

}  // namespace
}  // namespace pelorin

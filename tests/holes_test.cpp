// Sparse files on every file system a scan meets, through every way a scan
// reads: the holes are folded without being read, and the CRC and count are
// those of reading every byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "child_scan.h"
#include "crc32.h"
#include "random_bytes.h"
#include "scan_paths.h"
#include "temp_tree.h"
#include "unique_fd.h"

namespace pelorin {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;

// A file: its size, and where its data lies (the rest is holes).
struct Layout {
  const char* what;
  std::uint64_t size;
  std::vector<std::pair<std::uint64_t, std::size_t>> data;  // offset, length
};

std::vector<Layout> Layouts() {
  std::vector<std::pair<std::uint64_t, std::size_t>> islands;
  for (std::uint64_t i = 0; i < 40; ++i) islands.emplace_back(i * 300 * 1024 + 77, 5000);
  return {
      {"data, a hole, data across chunks, a hole to the end", 64 * kMiB, {{0, 8192}, {32 * kMiB + 1234, 3 * kMiB}}},
      {"a hole first, then data to the end", 48 * kMiB, {{40 * kMiB, 8 * kMiB}}},
      {"nothing but a hole", 256 * kMiB, {}},
      {"forty islands of data", 16 * kMiB, islands},
      {"a tebibyte with a few MiB of data", kMiB << 20, {{kMiB, 2 * kMiB}, {(kMiB << 19) + 5, 3 * kMiB}}},
  };
}

// zlib's CRC of `count` zeros, by doubling with zlib's own combine: an
// oracle that shares nothing with the scan's folding of holes.
uLong ZlibZeros(std::uint64_t count) {
  static const std::vector<Bytef> kZeros(kMiB, 0);
  uLong block = crc32(0, kZeros.data(), static_cast<uInt>(kMiB));  // of 1 MiB
  std::uint64_t blockLength = kMiB;
  std::uint64_t rest = count % kMiB;  // the zeros in `result`
  uLong result = crc32(0, kZeros.data(), static_cast<uInt>(rest));
  for (std::uint64_t blocks = count / kMiB; blocks != 0; blocks >>= 1) {
    if ((blocks & 1) != 0) {  // that many zeros more, in front
      result = crc32_combine64(block, result, static_cast<z_off64_t>(rest));
      rest += blockLength;
    }
    block = crc32_combine64(block, block, static_cast<z_off64_t>(blockLength));
    blockLength *= 2;
  }
  return result;
}

// Writes the file and returns the CRC of its bytes as zlib gives it.
std::uint32_t MakeFile(const std::string& path, const Layout& layout) {
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  EXPECT_TRUE(fd);
  uLong crc = 0;
  std::uint64_t at = 0;
  std::uint32_t seed = 1;
  for (const auto& [offset, length] : layout.data) {
    const std::vector<std::uint8_t> bytes = test::RandomBytes(length, seed++);
    EXPECT_EQ(::pwrite(fd.Get(), bytes.data(), length, static_cast<off_t>(offset)), static_cast<ssize_t>(length));
    crc = crc32_combine64(crc, ZlibZeros(offset - at), static_cast<z_off64_t>(offset - at));
    const uLong data = crc32(0, bytes.data(), static_cast<uInt>(length));
    crc = crc32_combine64(crc, data, static_cast<z_off64_t>(length));
    at = offset + length;
  }
  EXPECT_EQ(::ftruncate(fd.Get(), static_cast<off_t>(layout.size)), 0);
  crc = crc32_combine64(crc, ZlibZeros(layout.size - at), static_cast<z_off64_t>(layout.size - at));
  ::fsync(fd.Get());
  return static_cast<std::uint32_t>(crc);
}

// Bytes this process has read through read calls, page cache or not.
std::int64_t BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::int64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

class Holes : public test::OnEveryPath {};

// On tmpfs, ext4, xfs and btrfs, each layout gives zlib's CRC of all its
// bytes and counts every byte, holes included; and the scan reads little
// more than the data: the holes are folded, not read.
TEST_P(Holes, AreFoldedUnreadWithTheCrcOfReadingThem) {
  test::OnEachFileSystem([&](const char* type, const std::filesystem::path& drive) {
    SCOPED_TRACE(type);
    for (const Layout& layout : Layouts()) {
      SCOPED_TRACE(layout.what);
      const std::uint32_t expected = MakeFile((drive / "sparse").string(), layout);
      std::uint64_t data = 0;
      for (const auto& island : layout.data) data += island.second;

      const std::stop_source stop;
      const std::int64_t readBefore = BytesReadSoFar();
      const auto state = test::ScanHere(drive, Plan(), stop);
      const std::int64_t read = BytesReadSoFar() - readBefore;
      EXPECT_FALSE(state->ReadError());
      EXPECT_EQ(state->Crc(), expected) << FormatCrc(state->Crc());
      EXPECT_EQ(state->byteCount.load(), static_cast<std::int64_t>(layout.size));
      // File systems allocate in blocks and may report a little more as
      // data; never the holes themselves.
      EXPECT_LT(read, static_cast<std::int64_t>(data + 16 * kMiB)) << "bytes read";
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Paths, Holes, ::testing::ValuesIn(test::kScanPaths), test::PathName);

}  // namespace
}  // namespace pelorin

// Reading by name: the same files under the same names give the same CRC on
// every file system, whatever order each lists them in, as copies made file
// by file (cp -a) must.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "child_scan.h"
#include "crc32.h"
#include "random_bytes.h"
#include "scan_paths.h"
#include "temp_tree.h"
#include "unique_fd.h"

namespace pelorin {
namespace {

using test::TempTree;

// Names whose byte order differs from any listing's and from the order of
// whole paths: "a" (a directory) before "a-c" though "a/" sorts after "a-",
// capitals before small letters, UTF-8 after ASCII, a byte that is no UTF-8
// last; and a chain deeper than the walker keeps open, so that sorted
// listings are moved into memory and their directories opened again.
void Grow(const TempTree& tree) {
  std::uint32_t seed = 1;
  auto file = [&](const std::string& path) {
    ++seed;
    tree.File(path, test::RandomBytes(100 + 37 * seed, seed));
  };
  tree.Dir("drive/a");
  for (const char* name : {"drive/a-c", "drive/a/b", "drive/B", "drive/z", "drive/\xc3\xa9t\xc3\xa9", "drive/\xff"})
    file(name);
  std::string level = "drive/deep";
  for (int i = 0; i < 70; ++i) {
    tree.Dir(level);
    file(level + "/m");
    file(level + "/A");
    level += "/d";
  }
  file("drive/deep-after");
  tree.Dir("drive/wide");
  for (int i = 0; i < 50; ++i) file("drive/wide/f" + std::to_string((i * 37) % 50));
  tree.Sparse("drive/wide/sparse", std::int64_t{40} << 20);  // mapped, its chunks read by several readers
}

std::uint32_t ScanByName(const std::filesystem::path& root, const ReadPlan& plan, std::int64_t& bytes) {
  ScanRequest request = test::RequestFor(root, plan);
  request.order = ListingOrder::kName;
  test::Scanned state;
  const std::stop_source stop;
  test::RunInto(state, std::move(request), stop.get_token());
  EXPECT_FALSE(state.ReadError()) << state.result.errorPath << ": " << state.result.errorCode;
  bytes = state.byteCount.load();
  return state.Crc();
}

class ByName : public test::OnEveryPath {};

// A tree made on one file system and copied with cp -a to tmpfs, ext4, xfs
// and btrfs gives one CRC everywhere, the oracle's by name.
TEST_P(ByName, CopiesMadeFileByFileGiveOneCrcOnEveryFileSystem) {
  TempTree source;
  source.Dir("drive");
  Grow(source);
  const test::Expected expected = test::ExpectedScan(source.Path("drive"), true);
  std::int64_t bytes = 0;
  EXPECT_EQ(ScanByName(source.Path("drive"), Plan(), bytes), expected.crc) << "the source";
  EXPECT_EQ(bytes, expected.bytes);
  test::OnEachFileSystem([&](const char* type, const std::filesystem::path& copy) {
    SCOPED_TRACE(type);
    const std::string command = "cp -a '" + source.Path("drive").string() + "/.' '" + copy.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ScanByName(copy, Plan(), bytes), expected.crc) << FormatCrc(expected.crc);
    EXPECT_EQ(bytes, expected.bytes);
  });
}

INSTANTIATE_TEST_SUITE_P(Paths, ByName, ::testing::ValuesIn(test::kScanPaths), test::PathName);

}  // namespace
}  // namespace pelorin

// Reading in the order files lie on the disk: the result is the listing
// order's, bit for bit, on aged trees of every file system, and the first
// failure in listing order wins wherever the failing files lie.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "device_kind.h"
#include "file_reader.h"
#include "random_bytes.h"
#include "read_plan.h"
#include "scan_outcome.h"
#include "temp_tree.h"
#include "unique_fd.h"

namespace pelorin {
namespace {

namespace fs = std::filesystem;

const ReadPlan kInTheDisksOrder = PlanFor(DeviceKind::kRotational);

test::ScanOutcome ScanDir(const fs::path& dir, const ReadPlan& plan) {
  return test::ScanRoot(UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), plan);
}

void WriteFile(const fs::path& path, std::size_t size, std::uint32_t seed) {
  const std::vector<std::uint8_t> bytes = test::RandomBytes(size, seed);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(fd);
  ASSERT_EQ(::write(fd.Get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// A tree as a disk in use has it: three generations of small files written,
// partly deleted and appended to, so that where files lie follows neither
// their names nor the order they are listed in. Synced, so each has its place.
void Age(const fs::path& dir) {
  std::mt19937 random(7);
  std::vector<fs::path> files;
  for (int generation = 0; generation < 3; ++generation) {
    for (int i = 0; i < 120; ++i) {
      const fs::path sub = dir / ("d" + std::to_string(random() % 6));
      fs::create_directories(sub);
      files.push_back(sub / ("g" + std::to_string(generation) + "f" + std::to_string(i)));
      WriteFile(files.back(), 1 + random() % 60000, static_cast<std::uint32_t>(random()));
    }
    for (std::size_t i = 0; i < files.size(); i += 3 + random() % 3) {
      if (random() % 2 == 0) {
        fs::remove(files[i]);
      } else if (fs::exists(files[i])) {
        const std::vector<std::uint8_t> more =
            test::RandomBytes(1 + random() % 20000, static_cast<std::uint32_t>(random()));
        UniqueFd fd(::open(files[i].c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        ASSERT_TRUE(fd);
        ASSERT_EQ(::write(fd.Get(), more.data(), more.size()), static_cast<ssize_t>(more.size()));
      }
    }
  }
  ::sync();
}

// The regular files of `dir`'s top level in listing order, with where each lies.
struct Placed {
  std::string name;
  DiskPlace place;
};

std::vector<Placed> ListedWithPlaces(const fs::path& dir) {
  std::vector<Placed> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    UniqueFd fd(::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC));
    files.push_back({entry.path().filename().string(), fd ? FirstDiskPlace(fd.Get()) : DiskPlace{}});
  }
  return files;
}

bool AnyOutOfListingOrder(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_directory()) continue;
    const std::vector<Placed> files = ListedWithPlaces(entry.path());
    for (std::size_t i = 1; i < files.size(); ++i)
      if (files[i].place.kind == DiskPlace::Kind::kAt && files[i - 1].place.kind == DiskPlace::Kind::kAt &&
          files[i].place.offset < files[i - 1].place.offset)
        return true;
  }
  return false;
}

TEST(DiskOrder, GivesTheListingOrdersResultOnAgedTreesOfEveryFileSystem) {
  test::OnEachFileSystem([](const char* type, const fs::path& dir) {
    Age(dir);
    // Where the file system tells, the files do lie out of listing order:
    // what the plan reads out of order, it must fold back in order.
    if (std::string(type) != "tmpfs") {
      EXPECT_TRUE(AnyOutOfListingOrder(dir)) << type;
    }
    const test::Expected oracle = test::ExpectedScan(dir);
    const test::ScanOutcome got = ScanDir(dir, kInTheDisksOrder);
    EXPECT_FALSE(got.readError) << type;
    EXPECT_EQ(got.crc, oracle.crc) << type;
    EXPECT_EQ(got.bytes, oracle.bytes) << type;
  });
}

// More bytes than one sweep takes, listed at once: the files left after
// the first sweep are located and read by the next, with no walk left to
// wake a reader for them.
TEST(DiskOrder, ATreeListedAtOnceIsReadInAsManySweepsAsItNeeds) {
  test::TempTree tree(test::Room::kForLongFiles);
  if (!tree.Ready()) GTEST_SKIP() << test::kNeedsRoomForLongFiles;
  // Allocated and never written: each lies somewhere, and reads as zeros.
  for (const char* name : {"a", "b", "c"}) tree.LongFile(name, std::int64_t{450} << 20);
  for (std::size_t i = 0; i < 20; ++i) tree.File("small" + std::to_string(i), std::string(100 + i, 'x'));
  ::sync();
  const test::Expected oracle = test::ExpectedScan(tree.Root());
  const test::ScanOutcome got = ScanDir(tree.Root(), kInTheDisksOrder);
  EXPECT_FALSE(got.readError);
  EXPECT_EQ(got.crc, oracle.crc);
  EXPECT_EQ(got.bytes, oracle.bytes);
}

// Two unreadable files: one early in the listing that lies late on the
// disk, and one later in the listing that lies before it, read first. The
// failure is the early one's, with the bytes of the files listed before
// it, as reading in listing order has it.
TEST(DiskOrder, TheFirstFailureInListingOrderWinsWhereverItLies) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount and to forgo reading every file";
  test::OnEachFileSystem([](const char* type, const fs::path& dir) {
    // Named in one order, given their places in the other: each file is
    // written out when its data is, the last named first.
    for (unsigned i = 0; i < 40; ++i) WriteFile(dir / ("f" + std::to_string(i)), 0, 0);
    for (unsigned i = 40; i-- > 0;) {
      WriteFile(dir / ("f" + std::to_string(i)), 3000 + 977 * std::size_t{i}, 50u + i);
      UniqueFd fd(::open((dir / ("f" + std::to_string(i))).c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(::fsync(fd.Get()), 0);
    }
    ::sync();
    const std::vector<Placed> files = ListedWithPlaces(dir);
    ASSERT_EQ(files.size(), 40u);
    // Early: a file of the listing's first half that lies in the disk's
    // later half; late: the file listed after it that lies first. Where the
    // file system cannot tell, any two will do.
    std::vector<std::uint64_t> offsets;
    offsets.reserve(files.size());
    for (const Placed& file : files) offsets.push_back(file.place.offset);
    std::nth_element(offsets.begin(), offsets.begin() + 20, offsets.end());
    const std::uint64_t median = offsets[20];
    std::size_t early = 5;
    for (std::size_t i = 0; i < 20; ++i) {
      if (files[i].place.offset > median) {
        early = i;
        break;
      }
    }
    std::size_t late = early + 1;
    for (std::size_t i = early + 1; i < files.size(); ++i)
      if (files[i].place.offset < files[late].place.offset) late = i;
    if (files[early].place.kind == DiskPlace::Kind::kAt) {
      EXPECT_LT(files[late].place.offset, files[early].place.offset) << type << ": no such pair here";
    }
    fs::permissions(dir / files[early].name, fs::perms::none);
    fs::permissions(dir / files[late].name, fs::perms::none);

    const test::ScopedNoDacOverride noOverride;
    const test::ScanOutcome inOrder = ScanDir(dir, kOneReader);
    const test::ScanOutcome onDisk = ScanDir(dir, kInTheDisksOrder);
    EXPECT_TRUE(onDisk.readError) << type;
    EXPECT_EQ(onDisk.errorPath, files[early].name) << type;
    EXPECT_EQ(onDisk.errorCode, EACCES) << type;
    std::int64_t before = 0;
    for (std::size_t i = 0; i < early; ++i) before += static_cast<std::int64_t>(fs::file_size(dir / files[i].name));
    EXPECT_EQ(onDisk.bytes, before) << type;
    EXPECT_EQ(onDisk.crc, inOrder.crc) << type;
    EXPECT_EQ(inOrder.errorPath, files[early].name) << type;
  });
}

}  // namespace
}  // namespace pelorin

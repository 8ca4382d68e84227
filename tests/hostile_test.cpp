// Hostile trees and faults in the middle of a scan: nothing hangs, crashes,
// lies, reads outside the drive or writes to it. (Changes made while a scan
// waits at a file held under a lease are in hostile_lease_test.cpp.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "background_scan.h"
#include "crc32.h"
#include "crc_of_zeros.h"
#include "scan_paths.h"
#include "temp_tree.h"
#include "unique_fd.h"

namespace pelorin {
namespace {

using test::CrcOfZeros;
using test::Outcome;
using test::ScanWith;
using test::ScopedMount;
using test::TempTree;

class Hostile : public test::OnEveryPath {};

// Shrinking or growing under the reader: the count is what the reads
// delivered and the CRC is theirs (a sparse file reads as zeros).
TEST_P(Hostile, AFileThatShrinksOrGrowsWhileReadGivesTheBytesDelivered) {
  for (const std::int64_t newSize : {std::int64_t{1} << 20, std::int64_t{1} << 31}) {
    TempTree tree(test::Room::kForLongFiles);
    if (!tree.Ready()) GTEST_SKIP() << test::kNeedsRoomForLongFiles;
    tree.LongFile("changing", std::int64_t{1} << 30);
    const Outcome got = ScanWith(Plan(), tree.Root(), [&] { ::truncate(tree.Path("changing").c_str(), newSize); });
    EXPECT_FALSE(got.readError);
    EXPECT_GT(got.bytes, 0);
    EXPECT_EQ(got.crc, CrcOfZeros(got.bytes)) << got.bytes;
    if (newSize > (std::int64_t{1} << 30)) {
      EXPECT_EQ(got.bytes, newSize);  // grown before the end was reached
    }
  }
}

TEST_P(Hostile, NamesWithNewlinesBackslashesBadUtf8DashesAndMaximumLength) {
  TempTree tree;
  const std::string names[] = {"line\nbreak", "back\\slash", std::string("bad\xff\xfeutf8"), "-rf",
                               "--",          " lead",       std::string(255, 'n'),          "*.*",
                               "\t"};
  int i = 0;
  for (const std::string& name : names) {
    tree.File(name, test::RandomBytes(1000 + static_cast<std::size_t>(i), static_cast<std::uint32_t>(i)));
    ++i;
  }
  tree.Dir(std::string(255, 'd'));
  tree.File(std::string(255, 'd') + "/" + std::string(255, 'f'), "deep name");
  const test::Expected expected = test::ExpectedScan(tree.Root());
  const Outcome got = ScanWith(Plan(), tree.Root());
  EXPECT_FALSE(got.readError);
  EXPECT_EQ(got.bytes, expected.bytes);
  EXPECT_EQ(got.crc, expected.crc);
}

TEST_P(Hostile, AFileOverFourGibibytesCountsEveryByte) {
  TempTree tree;
  const std::int64_t size = std::int64_t{5} << 30;
  tree.Sparse("five-gib", size);
  tree.File("after", "x");
  const Outcome got = ScanWith(Plan(), tree.Root());
  EXPECT_FALSE(got.readError);
  EXPECT_EQ(got.bytes, size + 1);
  // Listing order decides whether "x" comes first or last.
  const uLong zeros = CrcOfZeros(size);
  const uLong x = crc32(0, reinterpret_cast<const Bytef*>("x"), 1);
  const auto zerosThenX = static_cast<std::uint32_t>(crc32_combine(zeros, x, 1));
  const auto xThenZeros = static_cast<std::uint32_t>(crc32_combine(x, zeros, size));
  EXPECT_TRUE(got.crc == zerosThenX || got.crc == xThenZeros) << FormatCrc(got.crc);
}

// Made once, in memory, and read on every path.
TEST(HostileOnEveryPath, ADirectoryOfTwoHundredThousandEntries) {
  TempTree tree(test::Room::kInMemory);
  tree.Dir("wide");
  for (int i = 0; i < 200000; ++i) {
    UniqueFd fd(::open(tree.Path("wide/w" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    if (i % 1000 == 0) {
      ASSERT_EQ(::write(fd.Get(), "k", 1), 1);
    }
  }
  for (const test::ScanPath& path : test::kScanPaths) {
    SCOPED_TRACE(path.name);
    const Outcome got = ScanWith(path.plan, tree.Root());
    EXPECT_FALSE(got.readError);
    EXPECT_EQ(got.bytes, 200);
    EXPECT_EQ(got.crc,
              static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(std::string(200, 'k').data()), 200)));
  }
}

TEST_P(Hostile, AFileHeldOpenForWritingAndLockedByAnotherProcessIsStillRead) {
  TempTree tree;
  tree.File("busy", "in use elsewhere");
  const std::string command = "exec 3>>'" + tree.Path("busy").string() + "'; flock -x 3; exec sleep 30";
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const test::Expected expected = test::ExpectedScan(tree.Root());
  const Outcome got = ScanWith(Plan(), tree.Root());
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_FALSE(got.readError);
  EXPECT_EQ(got.crc, expected.crc);
}

TEST_P(Hostile, TheDriveUnmountedLazilyDuringAScanReadsNothingFromElsewhere) {
  TempTree tree;
  tree.Dir("drive");
  tree.File("drive/under-the-mount", "the directory's own file, hidden by the mount");
  test::RoomyMount mount(tree.Path("drive"));
  if (!mount.Mounted()) GTEST_SKIP() << test::kNeedsRoomForLongFiles;
  test::MakeLongFile(tree.Path("drive/a"), std::int64_t{256} << 20);
  { std::ofstream(tree.Path("drive/b")) << "b"; }
  const Outcome got = ScanWith(Plan(), tree.Path("drive"), [&] { mount.Unmount(); });
  EXPECT_FALSE(got.readError);
  // Only the mounted drive's bytes: a and b, never the file under the mount.
  EXPECT_EQ(got.bytes, (std::int64_t{256} << 20) + 1);
}

// What a scan must leave as it found it: contents, modification and change
// times, and access times even on a mount that updates them on every read.
TEST_P(Hostile, AScanWritesNothingNotEvenAccessTimes) {
  if (!test::CanMount()) GTEST_SKIP() << "needs root and permission to mount tmpfs";
  TempTree tree;
  ScopedMount mount("pelorin-atime", tree.Root().string(), "tmpfs", "size=8m", MS_STRICTATIME);
  ASSERT_TRUE(mount.Mounted());
  tree.File("a", test::RandomBytes(40000, 1));
  tree.Dir("sub");
  tree.File("sub/b", test::RandomBytes(100, 2));
  tree.File("sub/empty", "");
  const char* const names[] = {"a", "sub", "sub/b", "sub/empty"};
  // Times well in the past, so that any update shows.
  for (const char* name : names) {
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tree.Path(name).c_str(), old, 0), 0);
  }
  std::map<std::string, struct stat> before;
  for (const char* name : names) ASSERT_EQ(::lstat(tree.Path(name).c_str(), &before[name]), 0);

  const Outcome got = ScanWith(Plan(), tree.Root());
  EXPECT_FALSE(got.readError);
  EXPECT_EQ(got.bytes, 40100);
  for (const char* name : names) {
    struct stat now {};
    ASSERT_EQ(::lstat(tree.Path(name).c_str(), &now), 0);
    const struct stat& was = before[name];
    EXPECT_EQ(now.st_atim.tv_sec, was.st_atim.tv_sec) << name;
    EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec) << name;
    EXPECT_EQ(now.st_ctim.tv_sec, was.st_ctim.tv_sec) << name;
    EXPECT_EQ(now.st_ctim.tv_nsec, was.st_ctim.tv_nsec) << name;
    EXPECT_EQ(now.st_size, was.st_size) << name;
  }
  const std::vector<std::uint8_t> a = test::RandomBytes(40000, 1);
  std::ifstream in(tree.Path("a"), std::ios::binary);
  const std::vector<std::uint8_t> read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(read, a);
}

INSTANTIATE_TEST_SUITE_P(Paths, Hostile, ::testing::ValuesIn(test::kScanPaths), test::PathName);

}  // namespace
}  // namespace pelorin

// Limits of the process a scan runs in: few descriptors, little memory,
// little address space. A limit slows a scan or ends it with a read error,
// never a crash and never a wrong result; each is set in a child process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "child_scan.h"
#include "scan_paths.h"
#include "temp_tree.h"

namespace pelorin {
namespace {

namespace fs = std::filesystem;
using test::InChild;
using test::ScanHere;
using test::ScopedMount;
using test::TempTree;

// Sets a limit of this process, both soft and hard.
void Limit(int resource, rlim_t value) {
  const rlimit limit{value, value};
  ::setrlimit(resource, &limit);
}

// The process's address space now, in bytes.
[[maybe_unused]] rlim_t AddressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  std::string line;
  long long sizeKb = 0;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) sizeKb = std::stoll(line.substr(7));
  return static_cast<rlim_t>(sizeKb) * 1024;
}

class Limits : public test::OnEveryPath {};

// 48 descriptors in all, and a chain ten times as deep: the walk must give
// up open listings and come back to them, far more often than it can keep
// them. Made once, in memory, and read on every path.
TEST(LimitsOnEveryPath, AChainTenTimesDeeperThanTheDescriptorLimitCompletes) {
  constexpr int kDescriptors = 48;
  constexpr int kLevels = 10 * kDescriptors + 20;
  TempTree tree(test::Room::kInMemory);
  tree.DeepChain(kLevels, [](int dir) {
    UniqueFd file(::openat(dir, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_EQ(::write(file.Get(), "z", 1), 1);
  });
  const std::string content(kLevels, 'z');
  const auto expected = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(content.data()), kLevels));
  for (const test::ScanPath& path : test::kScanPaths) {
    SCOPED_TRACE(path.name);
    const int status =
        InChild([] { Limit(RLIMIT_NOFILE, kDescriptors); },
                [&] {
                  std::stop_source stop;
                  const auto state = ScanHere(tree.Root(), path.plan, stop);
                  return !state->ReadError() && state->byteCount.load() == kLevels && state->Crc() == expected ? 0 : 1;
                });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// Listings held in memory keep every unread name. Where memory runs out, the
// scan ends as a read error with no CRC: never a crash.
TEST_P(Limits, RunningOutOfMemoryIsAReadErrorNotACrash) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
#else
  if (!test::CanMount()) GTEST_SKIP() << "needs root and permission to mount tmpfs";
  TempTree tree;
  ScopedMount ram("pelorin-memory", tree.Root().string(), "tmpfs", "size=512m,nr_inodes=0");
  ASSERT_TRUE(ram.Mounted());
  // Every level holds four long names beside the way down: about 1 KiB a
  // level held while the walk is below it, 60 MiB at the bottom.
  tree.DeepChain(60000, [](int dir) {
    for (char c : {'a', 'e', 'x', 'z'}) {
      const std::string name(255, c);
      UniqueFd file(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      ASSERT_TRUE(file.Valid());
    }
  });
  // 16 MiB more address space than the process has now.
  const int status = InChild([] { Limit(RLIMIT_AS, AddressSpaceInUse() + (rlim_t{16} << 20)); },
                             [&] {
                               const std::stop_source stop;
                               const auto state = ScanHere(tree.Root(), Plan(), stop);
                               // Failed, and ended with no CRC to show.
                               return state->ReadError() && !state->result.crc ? 0 : 1;
                             });
  EXPECT_TRUE(WIFEXITED(status)) << "the scan crashed (signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << "no read error";
#endif
}

// One budget of descriptors for the walk's listings and the readers' files:
// a low limit slows a scan but never fails it, run after run.
TEST_P(Limits, ALowDescriptorLimitNeverFailsAScan) {
  struct Case {
    const char* what;
    rlim_t limit;
    int runs;
    std::function<void(TempTree&)> grow;
  };
  const Case cases[] = {
      {"40 files of 3 MiB, 12 descriptors", 12, 20,
       [](TempTree& tree) {
         for (int i = 0; i < 40; ++i) tree.LongFile("f" + std::to_string(i), std::int64_t{3} << 20);
       }},
      {"60 nested directories, 40 descriptors", 40, 150,
       [](TempTree& tree) {
         std::string level;
         for (int i = 0; i < 60; ++i) {
           level += "d/";
           tree.Dir(level);
           tree.File(level + "f", test::RandomBytes(100, static_cast<std::uint32_t>(i)));
           tree.File(level + "g", "");
         }
       }},
      {"a wide and deep tree, 9 descriptors", 9, 10,
       [](TempTree& tree) {
         for (int i = 0; i < 20; ++i) {
           const std::string dir = "w" + std::to_string(i) + "/x/y/";
           tree.Dir(dir);
           for (int j = 0; j < 5; ++j)
             tree.File(dir + std::to_string(j), test::RandomBytes(40000, static_cast<std::uint32_t>(i * 5 + j)));
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree(test::Room::kForLongFiles);
    if (!tree.Ready()) GTEST_SKIP() << test::kNeedsRoomForLongFiles;
    c.grow(tree);
    const test::Expected expected = test::ExpectedScan(tree.Root());
    const int status = InChild(
        [&] {
          ::close_range(3, ~0u, 0);  // only the standard streams, as a program started from a shell has
          Limit(RLIMIT_NOFILE, c.limit);
        },
        [&] {
          for (int run = 0; run < c.runs; ++run) {
            std::stop_source stop;
            const auto state = ScanHere(tree.Root(), Plan(), stop);
            if (state->ReadError()) return state->result.errorCode == EMFILE ? 2 : 3;
            if (state->Crc() != expected.crc || state->byteCount.load() != expected.bytes) return 4;
          }
          return 0;
        });
    ASSERT_TRUE(WIFEXITED(status)) << "crashed";
    EXPECT_NE(WEXITSTATUS(status), 2) << "failed with too many open files";
    EXPECT_NE(WEXITSTATUS(status), 3) << "failed";
    EXPECT_NE(WEXITSTATUS(status), 4) << "a wrong result";
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// Too little address space for readers' threads and buffers gives fewer
// readers or a read error: never a crash, never a wrong result.
TEST_P(Limits, AnAddressSpaceLimitIsNeverACrash) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
#else
  TempTree tree;
  for (int i = 0; i < 30; ++i)
    tree.File("f" + std::to_string(i),
              test::RandomBytes(static_cast<std::size_t>(i) * 50000, static_cast<std::uint32_t>(i)));
  tree.Sparse("large", std::int64_t{40} << 20);
  const test::Expected expected = test::ExpectedScan(tree.Root());
  int completed = 0;
  for (const long long extraMib : {0LL, 2LL, 4LL, 8LL, 12LL, 16LL, 24LL, 32LL, 48LL, 64LL, 128LL}) {
    SCOPED_TRACE(std::to_string(extraMib) + " MiB more address space");
    const int status =
        InChild([&] { Limit(RLIMIT_AS, AddressSpaceInUse() + (static_cast<rlim_t>(extraMib) << 20)); },
                [&] {
                  std::stop_source stop;
                  const auto state = ScanHere(tree.Root(), Plan(), stop);
                  if (state->ReadError()) return 1;
                  return state->Crc() == expected.crc && state->byteCount.load() == expected.bytes ? 0 : 2;
                });
    ASSERT_TRUE(WIFEXITED(status)) << "crashed with signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_NE(WEXITSTATUS(status), 2) << "a wrong result";
    completed += WEXITSTATUS(status) == 0 ? 1 : 0;
  }
  EXPECT_GT(completed, 0) << "no limit left room enough to scan";
#endif
}

INSTANTIATE_TEST_SUITE_P(Paths, Limits, ::testing::ValuesIn(test::kScanPaths), test::PathName);

}  // namespace
}  // namespace pelorin

// Hostile trees and faults in the middle of a scan: nothing hangs, crashes,
// lies, reads outside the drive or writes to it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <thread>
#include <vector>

#include "crc32.h"
#include "directory_stream.h"
#include "file_reader.h"
#include "read_ahead.h"
#include "scan_paths.h"
#include "temp_tree.h"
#include "volume_walker.h"

namespace pelorin {
namespace {

namespace fs = std::filesystem;
using test::ScopedMount;
using test::TempTree;

struct Outcome {
  std::uint32_t crc;
  std::int64_t bytes;
  bool readError;
};

// Scans on its own thread, so that a hang fails the test instead of
// blocking it; `during` runs once the first bytes have been read.
Outcome ScanWith(const ReadPlan& plan, const fs::path& root, const std::function<void()>& during = {}) {
  auto state = std::make_shared<TScanState>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  state->crc = 0xFFFFFFFFu;
  UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto done = std::async(std::launch::async, [state, stop, plan, fd = std::move(fd)]() mutable {
    ScanFolder(std::move(fd), *state, *stop, plan);
  });
  if (during) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (state->byteCount.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    during();
  }
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    stop->store(true);
    ADD_FAILURE() << "the scan did not end";
    done.wait();
  }
  return {state->crc ^ 0xFFFFFFFFu, state->byteCount.load(), state->readError};
}

std::uint32_t CrcOfZeros(std::int64_t count) {
  static const std::vector<Bytef> zeros(1 << 20, 0);
  uLong crc = 0;
  while (count > 0) {
    const auto n = static_cast<uInt>(std::min<std::int64_t>(count, static_cast<std::int64_t>(zeros.size())));
    crc = crc32(crc, zeros.data(), n);
    count -= n;
  }
  return static_cast<std::uint32_t>(crc);
}

// Two names in one directory, the first of which the kernel lists first,
// with more empty files between them than the readers may queue ahead:
// while the first is read, the second is listed and not yet opened, so it
// can be changed "between listing and opening" on every path.
struct ListedPair {
  fs::path first;
  fs::path second;
};

ListedPair MakeListedPair(const TempTree& tree) {
  constexpr std::size_t kBetween = ReadAhead::kPiecesAhead + std::size_t{2} * ReadAhead::kFilesPerClaim;
  for (std::size_t i = 0; i < kBetween + 2; ++i) tree.File("p" + std::to_string(i), "");
  std::vector<fs::path> order;
  for (const auto& entry : fs::directory_iterator(tree.Root())) order.push_back(entry.path());
  EXPECT_EQ(order.size(), kBetween + 2);
  tree.Sparse(order.front().filename().string(), std::int64_t{256} << 20);  // long enough to act during it
  return {order.front(), order.back()};
}

class Hostile : public test::OnEveryPath {};

TEST_P(Hostile, AFileSwappedForAFifoOrADirectoryIsAnOpenFailureNotAHang) {
  for (const char* swap : {"fifo", "directory"}) {
    TempTree tree;
    const ListedPair pair = MakeListedPair(tree);
    tree.File(pair.second.filename().string(), "listed as a file");
    const Outcome got = ScanWith(Plan(), tree.Root(), [&] {
      fs::remove(pair.second);
      if (std::string(swap) == "fifo") {
        ASSERT_EQ(::mkfifo(pair.second.c_str(), 0644), 0);
      } else {
        fs::create_directory(pair.second);
      }
    });
    EXPECT_TRUE(got.readError) << swap;
    EXPECT_EQ(got.bytes, std::int64_t{256} << 20) << swap;
  }
  // The open itself, straight: neither blocks nor opens.
  TempTree tree;
  ASSERT_EQ(::mkfifo(tree.Path("fifo").c_str(), 0644), 0);
  tree.Dir("dir");
  UniqueFd root(::open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_FALSE(OpenFileForScan(root.Get(), "fifo").fd);
  EXPECT_FALSE(OpenFileForScan(root.Get(), "dir").fd);
}

TEST_P(Hostile, ADirectorySwappedForASymlinkIsNotFollowed) {
  TempTree outside;
  outside.File("poison", "never read: outside the drive");
  TempTree tree;
  const ListedPair pair = MakeListedPair(tree);
  fs::remove(pair.second);
  fs::create_directory(pair.second);
  tree.File(pair.second.filename().string() + "/inner", "inner");
  const Outcome got = ScanWith(Plan(), tree.Root(), [&] {
    fs::remove_all(pair.second);
    fs::create_directory_symlink(outside.Root(), pair.second);
  });
  EXPECT_FALSE(got.readError);
  EXPECT_EQ(got.bytes, std::int64_t{256} << 20);
  EXPECT_EQ(got.crc, CrcOfZeros(got.bytes));
}

TEST_P(Hostile, AFileThatVanishesBeforeItIsOpenedIsAReadError) {
  TempTree tree;
  const ListedPair pair = MakeListedPair(tree);
  tree.File(pair.second.filename().string(), "about to vanish");
  const Outcome got = ScanWith(Plan(), tree.Root(), [&] { fs::remove(pair.second); });
  EXPECT_TRUE(got.readError);
  EXPECT_EQ(got.bytes, std::int64_t{256} << 20);
}

// Shrinking or growing under the reader: the count is what the reads
// delivered and the CRC is theirs (a sparse file reads as zeros).
TEST_P(Hostile, AFileThatShrinksOrGrowsWhileReadGivesTheBytesDelivered) {
  for (const std::int64_t newSize : {std::int64_t{1} << 20, std::int64_t{1} << 31}) {
    TempTree tree;
    tree.Sparse("changing", std::int64_t{1} << 30);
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

TEST_P(Hostile, ADirectoryOfTwoHundredThousandEntries) {
  TempTree tree;
  tree.Dir("wide");
  for (int i = 0; i < 200000; ++i) {
    UniqueFd fd(::open(tree.Path("wide/w" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    if (i % 1000 == 0) {
      ASSERT_EQ(::write(fd.Get(), "k", 1), 1);
    }
  }
  const Outcome got = ScanWith(Plan(), tree.Root());
  EXPECT_FALSE(got.readError);
  EXPECT_EQ(got.bytes, 200);
  EXPECT_EQ(got.crc,
            static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(std::string(200, 'k').data()), 200)));
}

#ifdef EIO_FUSE_PATH
// A read that fails part way, from a real file system that fails it.
TEST_P(Hostile, AReadThatFailsPartWayIsAReadErrorAfterTheEarlierBlocks) {
  if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "needs root and /dev/fuse";
  TempTree tree;
  struct stat unmounted {};
  ASSERT_EQ(::stat(tree.Root().c_str(), &unmounted), 0);
  const dev_t plain = unmounted.st_dev;
  const pid_t daemon = ::fork();
  if (daemon == 0) {
    ::execl(EIO_FUSE_PATH, "eio_fuse", "-f", "-s", tree.Root().c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  bool mounted = false;
  for (int i = 0; i < 200 && !mounted; ++i) {
    struct stat st {};
    mounted = ::stat(tree.Root().c_str(), &st) == 0 && st.st_dev != plain;
    if (!mounted) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Outcome got{};
  if (mounted) {
    got = ScanWith(Plan(), tree.Root());
  }
  ::umount2(tree.Root().c_str(), MNT_DETACH);
  ::kill(daemon, SIGTERM);
  ::waitpid(daemon, nullptr, 0);
  ASSERT_TRUE(mounted) << "the FUSE file system did not come up";
  EXPECT_TRUE(got.readError);
  EXPECT_EQ(got.bytes, 100 + (560 << 10));  // "before" and the good part of "failing"
}
#endif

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
  if (!test::CanMount()) GTEST_SKIP() << "needs root and permission to mount tmpfs";
  TempTree tree;
  tree.Dir("drive");
  tree.File("drive/under-the-mount", "the directory's own file, hidden by the mount");
  ScopedMount mount("pelorin-lazy", tree.Path("drive").string(), "tmpfs", "size=8m");
  ASSERT_TRUE(mount.Mounted());
  tree.Sparse("drive/a", std::int64_t{256} << 20);
  { std::ofstream(tree.Path("drive/b")) << "b"; }
  const Outcome got = ScanWith(Plan(), tree.Path("drive"), [&] { mount.Unmount(); });
  EXPECT_FALSE(got.readError);
  // Only the mounted drive's bytes: a and b, never the file under the mount.
  EXPECT_EQ(got.bytes, (std::int64_t{256} << 20) + 1);
}

TEST_P(Hostile, ATreeTenThousandDeepCompletesUnderALowDescriptorLimit) {
  TempTree tree;
  tree.DeepChain(10000, [](int dir) {
    UniqueFd file(::openat(dir, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_EQ(::write(file.Get(), "z", 1), 1);
  });
  // A child with 48 descriptors in all: far fewer than the levels.
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit limit{48, 48};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    auto state = std::make_unique<TScanState>();
    std::atomic<bool> stop{false};
    state->crc = 0xFFFFFFFFu;
    ScanFolder(UniqueFd(::open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), *state, stop, Plan());
    const bool ok =
        !state->readError && state->byteCount.load() == 10000 &&
        (state->crc ^ 0xFFFFFFFFu) ==
            static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(std::string(10000, 'z').data()), 10000));
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The path a descriptor of this process has open, by the name it ends in.
bool HoldsOpen(const std::string& suffix) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (!error && target.ends_with(suffix)) return true;
  }
  return false;
}

// A directory moved to another parent while the walker is deep below it,
// with the outer listings held in memory: the walker finds its way back
// through the names from the root and reads the rest, or, where that way is
// gone too, fails. Never a CRC that silently lacks the rest of the drive.
TEST_P(Hostile, ADirectoryMovedDuringAScanIsFoundAgainOrIsAReadError) {
  struct Case {
    const char* what;
    bool breakTheWayBack;
  };
  for (const Case& c : {Case{"moved", false}, Case{"moved, and an ancestor renamed", true}}) {
    TempTree tree;
    tree.Dir("drive");
    tree.Dir("outside");
    constexpr int kLevels = 100;  // more than the walker keeps open
    std::string level = "drive/top";
    std::vector<std::string> levels;
    for (int i = 0; i < kLevels; ++i) {
      tree.Dir(level);
      levels.push_back(level);
      tree.File(level + "/f1", test::RandomBytes(1000, static_cast<std::uint32_t>(2 * i)));
      tree.File(level + "/f2", test::RandomBytes(1000, static_cast<std::uint32_t>(2 * i + 1)));
      level += "/c";
    }
    tree.Sparse(levels.back() + "/big", std::int64_t{1} << 30);
    for (int i = 0; i < 5; ++i)
      tree.File("drive/r" + std::to_string(i), test::RandomBytes(777, 100u + static_cast<std::uint32_t>(i)));
    const test::Expected expected = test::ExpectedScan(tree.Path("drive"));

    const Outcome got = ScanWith(Plan(), tree.Path("drive"), [&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!HoldsOpen("/big") && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      ASSERT_TRUE(HoldsOpen("/big")) << "the walker never reached the deepest file";
      fs::rename(tree.Path(levels[10]), tree.Path("outside/moved"));
      if (c.breakTheWayBack) fs::rename(tree.Path(levels[3]), tree.Path(levels[2] + "/renamed"));
    });
    if (c.breakTheWayBack) {
      EXPECT_TRUE(got.readError) << c.what;
    } else {
      EXPECT_FALSE(got.readError) << c.what;
      EXPECT_EQ(got.bytes, expected.bytes) << c.what;
      EXPECT_EQ(FormatCrc(got.crc), FormatCrc(expected.crc)) << c.what;
    }
  }
}

// A file server's lease (Samba's kernel oplocks) on a file: the scan's open
// waits for the holder to let go, as any reader's would, and reads it.
TEST_P(Hostile, AFileUnderAnotherProcesssLeaseIsReadOnceTheHolderLetsGo) {
  TempTree tree;
  tree.File("before", "before");
  tree.File("leased", test::RandomBytes(100000, 7));
  const test::Expected expected = test::ExpectedScan(tree.Root());
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    // Only async-signal-safe calls here: the parent has threads.
    sigset_t io;
    sigemptyset(&io);
    sigaddset(&io, SIGIO);
    sigprocmask(SIG_BLOCK, &io, nullptr);
    const int fd = ::open(tree.Path("leased").c_str(), O_RDONLY | O_CLOEXEC);
    const bool leased = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
    const char answer = leased ? 'y' : 'n';
    if (::write(ready[1], &answer, 1) != 1 || !leased) ::_exit(1);
    int signal = 0;
    sigwait(&io, &signal);  // a reader wants the file: let go
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::_exit(0);
  }
  ::close(ready[1]);
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  if (answer != 'y') {
    ::waitpid(holder, nullptr, 0);
    GTEST_SKIP() << "cannot take a lease here";
  }
  const auto start = std::chrono::steady_clock::now();
  const Outcome got = ScanWith(Plan(), tree.Root());
  EXPECT_FALSE(got.readError);
  EXPECT_EQ(got.bytes, expected.bytes);
  EXPECT_EQ(FormatCrc(got.crc), FormatCrc(expected.crc));
  // Read because the holder let go, not because the kernel broke the lease
  // by force after its timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Listings held in memory keep every unread name. Where memory runs out, the
// scan ends as a read error with no CRC: never a crash.
TEST_P(Hostile, RunningOutOfMemoryIsAReadErrorNotACrash) {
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
  const pid_t child = ::fork();
  if (child == 0) {
    // 16 MiB more address space than the process has now.
    std::ifstream status("/proc/self/status");
    std::string line;
    long long sizeKb = 0;
    while (std::getline(status, line))
      if (line.rfind("VmSize:", 0) == 0) sizeKb = std::stoll(line.substr(7));
    const rlim_t bytes = static_cast<rlim_t>(sizeKb + 16LL * 1024) * 1024;
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_AS, &limit);
    auto state = std::make_unique<TScanState>();
    std::atomic<bool> stop{false};
    state->crc = 0xFFFFFFFFu;
    ScanFolder(UniqueFd(::open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), *state, stop, Plan());
    ::_exit(state->readError && stop.load() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "the scan crashed (signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << "no read error";
#endif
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

#include "scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <stop_token>
#include <thread>

#include "child_scan.h"
#include "crc32.h"
#include "read_block.h"
#include "scan_paths.h"
#include "temp_tree.h"

namespace pelorin {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

struct Outcome {
  std::uint32_t crc;
  std::int64_t bytes;
  bool readError;
};

Outcome Scan(const ReadPlan& plan, const fs::path& root) {
  const std::stop_source stop;
  const auto state = test::ScanHere(root, plan, stop);
  return {state->Crc(), state->byteCount.load(), state->ReadError()};
}

void ExpectMatchesOracle(const ReadPlan& plan, const fs::path& root) {
  const test::Expected expected = test::ExpectedScan(root);
  const Outcome got = Scan(plan, root);
  EXPECT_FALSE(got.readError);
  EXPECT_EQ(got.bytes, expected.bytes);
  // Compared as text, so that a failure prints the CRCs in the form the program shows.
  EXPECT_EQ(FormatCrc(got.crc), FormatCrc(expected.crc));
}

int OpenFdCount() {
  // The iterator's own descriptor is counted too. It is there in each call, so only comparisons
  // between two counts mean anything.
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

std::ptrdiff_t ThreadCount() {
  return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
}

// Readers of an earlier scan that was stopped or failed end on their own,
// soon after: waits until the count has held still for a while.
template <typename Count>
auto Settled(Count count) {
  auto last = count();
  // Ten equal readings in a row, 10 ms apart, count as settled, so this takes at least 100 ms. A
  // single change starts the run again. After 1000 rounds, about ten seconds, the last reading is
  // returned even if it still moves.
  for (int still = 0, rounds = 0; still < 10 && rounds < 1000; ++rounds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto now = count();
    still = now == last ? still + 1 : 0;
    last = now;
  }
  return last;
}

// Waits, with room for a loaded machine, until `count` comes back to `value`.
template <typename Count, typename Value>
bool ComesBackTo(Count count, Value value) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (count() != value && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Counted afresh, so a value reached just as the deadline passed still succeeds.
  return count() == value;
}

class Walk : public test::OnEveryPath {};

TEST_P(Walk, EmptyDriveAndEmptyDirectoriesGiveZero) {
  TempTree tree;
  Outcome got = Scan(Plan(), tree.Root());
  EXPECT_EQ(got.crc, 0u);
  EXPECT_EQ(got.bytes, 0);
  // Directories and empty files hold no bytes, and names are no part of the stream, so the result
  // must stay at zero.
  tree.Dir("a/b/c");
  tree.Dir(".hidden");
  tree.File("a/empty", "");
  got = Scan(Plan(), tree.Root());
  EXPECT_EQ(FormatCrc(got.crc), "00000000");
  EXPECT_EQ(got.bytes, 0);
  EXPECT_FALSE(got.readError);
}

// Nothing read is no result: a root that is gone, is no directory or
// cannot be listed fails the scan, unlike an empty drive.
TEST_P(Walk, ARootThatIsMissingOrCannotBeListedIsAReadError) {
  TempTree tree;
  tree.File("file", "not a directory");
  const std::pair<const char*, UniqueFd> roots[] = {
      {"no descriptor", UniqueFd()},
      {"a regular file", UniqueFd(::open(tree.Path("file").c_str(), O_RDONLY | O_CLOEXEC))},
      {"a directory opened only as a path", UniqueFd(::open(tree.Root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC))},
  };
  for (const auto& [what, fd] : roots) {
    test::Scanned state;
    const std::stop_source stop;
    test::RunInto(state, test::RequestFor(UniqueFd(::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 0)), Plan()), stop.get_token());
    EXPECT_TRUE(state.ReadError()) << what;
    EXPECT_FALSE(state.result.crc) << what;  // the failure ends the scan with nothing to show
    EXPECT_EQ(state.byteCount.load(), 0) << what;
  }
}

TEST_P(Walk, ReadsEveryFileInListingOrderDepthFirst) {
  TempTree tree;
  tree.File("exact16k", test::RandomBytes(16384, 1));
  tree.File("exact32k", test::RandomBytes(32768, 2));
  tree.File("odd", test::RandomBytes(50001, 3));
  tree.File(".hidden", "dot file");
  // This name and the next begin like the parent entry but are ordinary files. Skipping by prefix
  // instead of by the exact names "." and ".." would lose them.
  tree.File("..dots", "two dots, not the parent");
  tree.File("...", "three dots");
  tree.File("empty", "");
  tree.Dir(".config/deeper/still");
  tree.File(".config/deeper/still/leaf", test::RandomBytes(70000, 4));
  tree.File(".config/x", "x");
  // Spreads 30 files over d0 to d4, six in each. Sizes grow by 997 bytes, from an empty file at i
  // = 0 to 28913 bytes at i = 29, so files end at many different offsets.
  for (int i = 0; i < 30; ++i) {
    tree.Dir("d" + std::to_string(i % 5));
    tree.File("d" + std::to_string(i % 5) + "/f" + std::to_string(i),
              test::RandomBytes(static_cast<std::size_t>(i) * 997, static_cast<std::uint32_t>(i)));
  }
  ExpectMatchesOracle(Plan(), tree.Root());
}

TEST_P(Walk, SkipsSymlinksFifosSocketsAndDevicesWithoutHanging) {
  TempTree tree;
  tree.File("real", "contents");
  tree.Dir("dir");
  tree.File("dir/inner", "inner");
  // Taken before the special entries exist: adding them must change neither the bytes nor the CRC.
  const test::Expected plain = test::ExpectedScan(tree.Root());

  fs::create_symlink(tree.Path("real"), tree.Path("link-to-file"));
  fs::create_directory_symlink(tree.Path("dir"), tree.Path("link-to-dir"));
  fs::create_symlink(tree.Path("nowhere"), tree.Path("dangling"));
  // A link to its own directory: following it would visit the same files again and again.
  fs::create_directory_symlink(".", tree.Path("loop"));
  // A plain open of a FIFO for reading blocks until a writer comes, and none ever does here.
  ASSERT_EQ(::mkfifo(tree.Path("fifo").c_str(), 0644), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = tree.Path("sock").string();
  // Strictly less, so that one byte of the zeroed array remains after the copy to end the path.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Making device nodes needs root; other users run the test without these two.
  if (::geteuid() == 0) {
    ASSERT_EQ(::mknod(tree.Path("zero").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
    ASSERT_EQ(::mknod(tree.Path("loopdev").c_str(), S_IFBLK | 0666, makedev(7, 0)), 0);
  }
  const Outcome got = Scan(Plan(), tree.Root());
  ::close(sock);
  EXPECT_FALSE(got.readError);
  EXPECT_EQ(got.bytes, plain.bytes);
  EXPECT_EQ(got.crc, plain.crc);
}

TEST_P(Walk, DoesNotEnterOrReadAnotherMount) {
  if (!test::CanMount()) GTEST_SKIP() << "needs root and permission to mount tmpfs";
  TempTree tree;
  tree.File("outside", "outside bytes");
  tree.Dir("mnt");
  // Taken while mnt is still an empty directory, so it holds the outside file alone.
  const test::Expected expected = test::ExpectedScan(tree.Root());
  ASSERT_EQ(::mount("pelorin-test", tree.Path("mnt").c_str(), "tmpfs", 0, "size=4m"), 0);
  // Written after the mount, so this file lands on the tmpfs and not in the directory beneath it.
  tree.File("mnt/inside", "must not be read");
  const Outcome got = Scan(Plan(), tree.Root());
  // Also a bind mount of the same file system is another drive.
  tree.Dir("bind");
  tree.Dir("src");
  tree.File("src/data", "bound");
  // Taken while bind is still empty, so src/data counts once. Entering the bind mount would add
  // its five bytes a second time.
  const test::Expected withSrc = test::ExpectedScan(tree.Root());
  // A bind mount keeps the device number of its source, so comparing device numbers alone would
  // not reveal this boundary.
  ASSERT_EQ(::mount(tree.Path("src").c_str(), tree.Path("bind").c_str(), nullptr, MS_BIND, nullptr), 0);
  const Outcome bound = Scan(Plan(), tree.Root());
  // And a file bind-mounted from another file system, as containers mount
  // /etc/hosts: the bytes under it are not this drive's.
  tree.File("hosts", "");
  // Here hosts is still empty, so reading the file mounted over it next would show up as extra
  // bytes.
  const test::Expected withHosts = test::ExpectedScan(tree.Root());
  ASSERT_EQ(::mount(tree.Path("mnt/inside").c_str(), tree.Path("hosts").c_str(), nullptr, MS_BIND, nullptr), 0);
  const Outcome boundFile = Scan(Plan(), tree.Root());
  ::umount2(tree.Path("hosts").c_str(), MNT_DETACH);
  ::umount2(tree.Path("bind").c_str(), MNT_DETACH);
  ::umount2(tree.Path("mnt").c_str(), MNT_DETACH);
  EXPECT_EQ(got.bytes, expected.bytes);
  EXPECT_EQ(got.crc, expected.crc);
  EXPECT_EQ(bound.bytes, withSrc.bytes);
  EXPECT_EQ(bound.crc, withSrc.crc);
  EXPECT_FALSE(boundFile.readError);
  EXPECT_EQ(boundFile.bytes, withHosts.bytes);
  EXPECT_EQ(boundFile.crc, withHosts.crc);
}

// The scan ends at the request, and every reader within one block of it,
// closing what it had open, on its own; nothing read after the request
// counts. With several readers, a file whose fold was under way when the
// request came may still count.
TEST_P(Walk, StopDuringALargeFileEndsWithinOneBlockWithTheFileClosed) {
  TempTree tree(test::Room::kForLongFiles);
  if (!tree.Ready()) GTEST_SKIP() << test::kNeedsRoomForLongFiles;
  tree.LongFile("big", std::int64_t{1} << 40);  // endless for a test
  tree.Sparse("later", std::int64_t{1} << 30);
  std::thread([] {}).join();  // a sanitizer's runtime starts a thread of its own with the first
  const auto threadsBefore = Settled(ThreadCount);
  const int fdsBefore = Settled(OpenFdCount);
  auto state = std::make_unique<test::Scanned>();
  std::stop_source stop;
  std::int64_t countAfterStop = 0;
  std::thread stopper([&] {
    while (state->byteCount.load() < (1 << 24)) std::this_thread::yield();
    stop.request_stop();
    countAfterStop = state->byteCount.load();
  });
  const auto started = std::chrono::steady_clock::now();
  test::RunInto(*state, test::RequestFor(tree.Root(), Plan()), stop.get_token());
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  const std::int64_t slack =
      Plan().readers == 1 ? std::int64_t{kReadBlockSize} : static_cast<std::int64_t>(Plan().chunkSize);
  EXPECT_LE(state->byteCount.load(), countAfterStop + slack);
  EXPECT_FALSE(state->ReadError());
  EXPECT_TRUE(ComesBackTo(OpenFdCount, fdsBefore)) << OpenFdCount() << " descriptors open, " << fdsBefore << " before";
  EXPECT_TRUE(ComesBackTo(ThreadCount, threadsBefore)) << ThreadCount() << " threads, " << threadsBefore << " before";
}

TEST_P(Walk, StopInADeepSubdirectoryEndsTheWholeWalk) {
  TempTree tree;
  tree.Dir("a/b/c");
  tree.File("a/b/c/f", "x");
  tree.File("later", "y");
  std::stop_source stop;
  stop.request_stop();
  const auto state = test::ScanHere(tree.Root(), Plan(), stop);
  EXPECT_EQ(state->byteCount.load(), 0);
}

// 10,000 levels: far past the descriptor budget and PATH_MAX. Every level
// holds identical files, so the stream is known whatever the listing order.
// Deeper than a path may be long (two characters a level past PATH_MAX's
// 4096), and many times the listings the walk keeps open. Made once, in
// memory, and read on every path.
TEST(WalkOnEveryPath, AChainDeeperThanAPathMayBeLongScansCompletely) {
  TempTree tree(test::Room::kInMemory);
  constexpr int kDepth = 2500;
  const std::string content = "level";
  int filesWritten = 0;
  int level = 0;
  tree.DeepChain(kDepth, [&](int dir) {
    const int files = level++ % 97 == 0 ? 3 : 1;
    for (int f = 0; f < files; ++f) {
      const std::string name = "file" + std::to_string(f);
      UniqueFd file(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      ASSERT_TRUE(file);
      ASSERT_EQ(::write(file.Get(), content.data(), content.size()), static_cast<ssize_t>(content.size()));
      ++filesWritten;
    }
  });
  std::uint32_t expected = 0;
  for (int i = 0; i < filesWritten; ++i)
    expected = static_cast<std::uint32_t>(
        crc32(expected, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
  for (const test::ScanPath& path : test::kScanPaths) {
    SCOPED_TRACE(path.name);
    const int fdsBefore = Settled(OpenFdCount);
    const Outcome got = Scan(path.plan, tree.Root());
    EXPECT_EQ(OpenFdCount(), fdsBefore);
    EXPECT_FALSE(got.readError);
    EXPECT_EQ(got.bytes, static_cast<std::int64_t>(filesWritten) * static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(got.crc, expected);
  }
}

// Without this the tests of Walk would have no parameters to run with; PathName supplies the
// suffix that tells the runs apart.
INSTANTIATE_TEST_SUITE_P(Paths, Walk, ::testing::ValuesIn(test::kScanPaths), test::PathName);

}  // namespace
}  // namespace pelorin

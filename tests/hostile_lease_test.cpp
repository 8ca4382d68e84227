// Hostile changes made while a scan waits at a file another process holds
// under a lease: a name swapped, a file gone or a directory moved between
// listing and opening; and the lease itself, waited for, or not waited for
// once the scan has already failed. Nothing hangs, lies or reads outside
// the drive.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <stop_token>
#include <string>
#include <vector>

#include "background_scan.h"
#include "child_scan.h"
#include "crc32.h"
#include "crc_of_zeros.h"
#include "file_reader.h"
#include "ordered_reads.h"
#include "scan_paths.h"
#include "temp_tree.h"

namespace pelorin {
namespace {

namespace fs = std::filesystem;
using test::CrcOfZeros;
using test::InChild;
using test::Outcome;
using test::ScanHere;
using test::ScanWith;
using test::TempTree;

// Another process holding a write lease on `file`, as a file server's
// kernel oplocks do: a reader's open waits until the holder lets go. It lets
// go when a reader asks, when the test tells it to, or never (until it is
// killed with this object).
class LeaseHolder {
 public:
  enum class LetsGo : unsigned char { kWhenAsked, kWhenTold, kNever };

  LeaseHolder(const fs::path& file, LetsGo letsGo) {
    int ready[2];
    int told[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(told, O_CLOEXEC) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls here: the parent has threads.
      sigset_t io;
      sigemptyset(&io);
      sigaddset(&io, SIGIO);
      sigprocmask(SIG_BLOCK, &io, nullptr);
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      const bool leased = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
      const char answer = leased ? 'y' : 'n';
      if (::write(ready[1], &answer, 1) != 1 || !leased) ::_exit(1);
      int signal = 0;
      sigwait(&io, &signal);  // a reader wants the file
      if (letsGo == LetsGo::kNever) {
        for (;;) ::pause();
      }
      if (letsGo == LetsGo::kWhenTold) {
        char word = 'a';
        char go = 0;
        if (::write(ready[1], &word, 1) != 1 || ::read(told[0], &go, 1) != 1) ::_exit(1);
      }
      ::fcntl(fd, F_SETLEASE, F_UNLCK);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(told[0]);
    asked_ = ready[0];
    tell_ = told[1];
    char answer = 0;
    leased_ = pid_ > 0 && ::read(asked_, &answer, 1) == 1 && answer == 'y';
  }
  ~LeaseHolder() {
    ::close(asked_);
    ::close(tell_);
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  LeaseHolder(const LeaseHolder&) = delete;
  LeaseHolder& operator=(const LeaseHolder&) = delete;

  [[nodiscard]] bool Leased() const { return leased_; }
  // With kWhenTold: waits for a reader to ask for the file, 20 s at most.
  bool Asked() {
    pollfd ready{asked_, POLLIN, 0};
    char word = 0;
    return ::poll(&ready, 1, 20000) == 1 && ::read(asked_, &word, 1) == 1 && word == 'a';
  }
  // With kWhenTold: the holder lets go.
  void LetGo() {
    const char go = 'g';
    EXPECT_EQ(::write(tell_, &go, 1), 1);
  }
  // Its exit status, once it has let go.
  int Wait() {
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int asked_ = -1;  // the holder says it holds the lease, then that a reader asked
  int tell_ = -1;   // where the test tells it to let go
  bool leased_ = false;
};

// Two files listed together, the second so far behind the first that no
// reader may open it before the first is folded. The first is held by a
// lease: a scan waits at its open, with the second listed and unopened,
// for as long as a test needs to change the second, however loaded the
// machine. A second that is a file must be listed by then: one reader
// waiting there opens nothing else, so the file need not lie past the
// window (the disk's order has a window wider than one read of the
// directory lists), while other readers open what the window holds. A
// second that is a directory lies past the window always, or the walk
// would enter it meanwhile.
struct ListedPair {
  static constexpr std::int64_t kFirstBytes = std::int64_t{3} << 16;  // several chunks, on every path
  fs::path first;
  fs::path second;
};

enum class Second : unsigned char { kFile, kDirectory };

ListedPair MakeListedPair(const TempTree& tree, const ReadPlan& plan, Second second = Second::kFile) {
  const bool pastTheWindow = plan.readers > 1 || second == Second::kDirectory;
  const std::size_t kBetween =
      (pastTheWindow ? OrderedReads::FilesAhead(plan) : 0) + std::size_t{2} * OrderedReads::kFilesPerHandOver;
  for (std::size_t i = 0; i < kBetween + 2; ++i) tree.File("p" + std::to_string(i), "");
  std::vector<fs::path> order;
  for (const auto& entry : fs::directory_iterator(tree.Root())) order.push_back(entry.path());
  EXPECT_EQ(order.size(), kBetween + 2);
  tree.File(order.front().filename().string(), std::string(static_cast<std::size_t>(ListedPair::kFirstBytes), '\0'));
  return {order.front(), order.back()};
}

// Scans `root` and, once a reader waits at the file `held` (under a lease
// until then), runs `change` before letting the scan go on.
Outcome ScanHeldAt(const ReadPlan& plan, const fs::path& root, const fs::path& held,
                   const std::function<void()>& change) {
  LeaseHolder holder(held, LeaseHolder::LetsGo::kWhenTold);
  EXPECT_TRUE(holder.Leased()) << "cannot take a lease here";
  test::BackgroundScan scan(root, plan);
  const bool asked = holder.Asked();
  EXPECT_TRUE(asked) << "no reader came to the first file";
  if (asked) change();
  holder.LetGo();
  if (scan.done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    scan.stop->request_stop();
    ADD_FAILURE() << "the scan did not end";
    scan.done.wait();
  }
  return {scan.state->Crc(), scan.state->byteCount.load(), scan.state->ReadError()};
}

class Hostile : public test::OnEveryPath {};

TEST_P(Hostile, AFileSwappedForAFifoOrADirectoryIsAnOpenFailureNotAHang) {
  for (const char* swap : {"fifo", "directory"}) {
    TempTree tree(test::Room::kForLongFiles);
    if (!tree.Ready()) GTEST_SKIP() << test::kNeedsRoomForLongFiles;
    const ListedPair pair = MakeListedPair(tree, Plan());
    tree.File(pair.second.filename().string(), "listed as a file");
    const Outcome got = ScanHeldAt(Plan(), tree.Root(), pair.first, [&] {
      fs::remove(pair.second);
      if (std::string(swap) == "fifo") {
        ASSERT_EQ(::mkfifo(pair.second.c_str(), 0644), 0);
      } else {
        fs::create_directory(pair.second);
      }
    });
    EXPECT_TRUE(got.readError) << swap;
    EXPECT_EQ(got.bytes, ListedPair::kFirstBytes) << swap;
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
  TempTree tree(test::Room::kForLongFiles);
  if (!tree.Ready()) GTEST_SKIP() << test::kNeedsRoomForLongFiles;
  const ListedPair pair = MakeListedPair(tree, Plan(), Second::kDirectory);
  fs::remove(pair.second);
  fs::create_directory(pair.second);
  tree.File(pair.second.filename().string() + "/inner", "inner");
  const Outcome got = ScanHeldAt(Plan(), tree.Root(), pair.first, [&] {
    fs::remove_all(pair.second);
    fs::create_directory_symlink(outside.Root(), pair.second);
  });
  EXPECT_FALSE(got.readError);
  EXPECT_EQ(got.bytes, ListedPair::kFirstBytes);
  EXPECT_EQ(got.crc, CrcOfZeros(got.bytes));
}

TEST_P(Hostile, AFileThatVanishesBeforeItIsOpenedIsAReadError) {
  TempTree tree(test::Room::kForLongFiles);
  if (!tree.Ready()) GTEST_SKIP() << test::kNeedsRoomForLongFiles;
  const ListedPair pair = MakeListedPair(tree, Plan());
  tree.File(pair.second.filename().string(), "about to vanish");
  const Outcome got = ScanHeldAt(Plan(), tree.Root(), pair.first, [&] { fs::remove(pair.second); });
  EXPECT_TRUE(got.readError);
  EXPECT_EQ(got.bytes, ListedPair::kFirstBytes);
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
    TempTree tree(test::Room::kForLongFiles);
    if (!tree.Ready()) GTEST_SKIP() << test::kNeedsRoomForLongFiles;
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
    tree.File(levels.back() + "/big", test::RandomBytes(5000, 99));
    // Files listed after the held one keep the walk at the deepest level
    // (readers read ahead of it only so far) until it is read.
    for (std::size_t i = 0; i < 2 * OrderedReads::FilesAhead(Plan()); ++i)
      tree.File(levels.back() + "/after" + std::to_string(i), "a");
    for (int i = 0; i < 5; ++i)
      tree.File("drive/r" + std::to_string(i), test::RandomBytes(777, 100u + static_cast<std::uint32_t>(i)));
    const test::Expected expected = test::ExpectedScan(tree.Path("drive"));

    // Moved while a reader waits at the deepest file.
    const Outcome got = ScanHeldAt(Plan(), tree.Path("drive"), tree.Path(levels.back() + "/big"), [&] {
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
  LeaseHolder holder(tree.Path("leased"), LeaseHolder::LetsGo::kWhenAsked);
  if (!holder.Leased()) GTEST_SKIP() << "cannot take a lease here";
  const auto start = std::chrono::steady_clock::now();
  const Outcome got = ScanWith(Plan(), tree.Root());
  EXPECT_FALSE(got.readError);
  EXPECT_EQ(got.bytes, expected.bytes);
  EXPECT_EQ(FormatCrc(got.crc), FormatCrc(expected.crc));
  // Read because the holder let go, not because the kernel broke the lease
  // by force after its timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  const int status = holder.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// As an ordinary user: a file the user may not read, listed before a file
// under another program's lease. The scan fails at the first at once, as
// one reader does, not after the lease-break time.
TEST_P(Hostile, AFailureBeforeALeasedFileEndsTheScanWithoutWaitingForTheLease) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to scan as another user";
  TempTree tree;
  fs::permissions(tree.Root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  tree.File("x1", "unreadable");
  tree.File("x2", test::RandomBytes(100000, 3));
  std::vector<fs::path> order;
  for (const auto& entry : fs::directory_iterator(tree.Root())) order.push_back(entry.path());
  ASSERT_EQ(order.size(), 2u);
  fs::permissions(order[0], fs::perms::none);
  fs::permissions(order[1], fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  LeaseHolder holder(order[1], LeaseHolder::LetsGo::kNever);
  if (!holder.Leased()) GTEST_SKIP() << "cannot take a lease here";
  const std::string firstName = order[0].filename().string();
  const int status = InChild(
      [] {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
          ::_exit(10);
      },
      [&] {
        std::stop_source stop;
        const auto start = std::chrono::steady_clock::now();
        const auto state = ScanHere(tree.Root(), Plan(), stop);
        const bool quick = std::chrono::steady_clock::now() - start < std::chrono::seconds(10);
        const bool right =
            state->ReadError() && state->result.errorCode == EACCES && state->result.errorPath == firstName;
        return !right ? 2 : !quick ? 3 : 0;
      });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 2) << "not the first file's failure";
  EXPECT_NE(WEXITSTATUS(status), 3) << "the failure waited for the lease";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, Hostile, ::testing::ValuesIn(test::kScanPaths), test::PathName);

}  // namespace
}  // namespace pelorin

// The files a scan's readers hold open at once, counted without a lock, and
// the open that waits where the process ran out of descriptors after all.
// Slots are counted with no file at all; the opens open a file of procfs,
// there in every process, and run out of descriptors by a lowered limit.
#include "file_slots.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "listed_directory.h"
#include "unique_fd.h"

namespace pelorin {
namespace {

// Long enough for any machine under any sanitizer: only a fault waits it out.
constexpr auto kPatience = std::chrono::seconds(10);

struct Slots {
  std::size_t given;
  std::size_t taken;  // what may be taken at once
};

// No slots at all would never let a file be read: one at least.
TEST(FileSlots, GivesAsManySlotsAsItHasAndTellsWhenAllWereTaken) {
  for (const Slots c : {Slots{0, 1}, Slots{1, 1}, Slots{3, 3}, Slots{64, 64}}) {
    SCOPED_TRACE(std::to_string(c.given) + " slots");
    FileSlots slots(c.given);
    for (std::size_t i = 0; i < c.taken; ++i) ASSERT_TRUE(slots.Take()) << "slot " << i;
    EXPECT_FALSE(slots.Take());
    // Only the release from a full set tells: it is what lets a listed file in.
    EXPECT_TRUE(slots.Release());
    EXPECT_TRUE(slots.Take());
    EXPECT_FALSE(slots.Take());
    EXPECT_TRUE(slots.Release());
    for (std::size_t i = 1; i < c.taken; ++i) EXPECT_FALSE(slots.Release()) << "release " << i;
    for (std::size_t i = 0; i < c.taken; ++i) ASSERT_TRUE(slots.Take()) << "again, slot " << i;
  }
}

// Readers take and give back slots on their own threads, without a lock:
// never more are held at once than there are.
TEST(FileSlots, NeverGivesMoreSlotsThanItHasToReadersAtOnce) {
  constexpr std::size_t kSlots = 3;
  FileSlots slots(kSlots);
  std::atomic<std::size_t> held{0};
  std::atomic<std::size_t> most{0};
  constexpr int kReaders = 8;
  std::vector<std::thread> readers;
  readers.reserve(kReaders);
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        if (!slots.Take()) continue;
        const std::size_t now = held.fetch_add(1) + 1;
        std::size_t seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        held.fetch_sub(1);
        slots.Release();
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_LE(most.load(), kSlots);
  EXPECT_GE(most.load(), 1u);
  // Every slot is free again.
  for (std::size_t i = 0; i < kSlots; ++i) EXPECT_TRUE(slots.Take());
  EXPECT_FALSE(slots.Take());
}

// An open on a thread of its own, as a reader's, for the scan it decides;
// it opens once told to go. The thread is started first, while descriptors
// are there: the sanitizers' checks of a new thread need some. Deciding the
// scan ends any wait, so the thread is always joined.
class Opening {
 public:
  Opening(FileSlots& slots, const ListedDirectory& directory, const char* name)
      : thread_([this, &slots, &directory, name, decided = decided_.get_token()] {
          {
            std::unique_lock lock(mutex_);
            ended_.wait_for(lock, kPatience, [&] { return go_ || quit_; });
            if (!go_) return;
          }
          ScanFile file = slots.Open(directory, name, decided, false);
          const int error = errno;
          const std::lock_guard lock(mutex_);
          file_ = std::move(file);
          error_ = error;
          ended_.notify_all();
        }) {}
  ~Opening() {
    {
      const std::lock_guard lock(mutex_);
      quit_ = true;
      ended_.notify_all();
    }
    decided_.request_stop();
    thread_.join();
  }
  Opening(const Opening&) = delete;
  Opening& operator=(const Opening&) = delete;

  void Go() {
    const std::lock_guard lock(mutex_);
    go_ = true;
    ended_.notify_all();
  }
  void Decide() { decided_.request_stop(); }
  // The open's outcome once it returns within `time`.
  const ScanFile* EndsWithin(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, time, [&] { return file_.has_value(); }) ? &*file_ : nullptr;
  }
  [[nodiscard]] int Error() {
    const std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  std::stop_source decided_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool go_ = false;
  bool quit_ = false;  // the open is no longer wanted
  std::optional<ScanFile> file_;
  int error_ = 0;
  std::thread thread_;  // last: it starts once the rest is ready
};

// A directory with no descriptor: nothing in it can be opened, and that is
// no want of descriptors, so nothing is waited for.
TEST(FileSlots, AnOpenThatFailsForAnyOtherReasonFailsAtOnce) {
  FileSlots slots(2);
  ASSERT_TRUE(slots.Take());
  ASSERT_TRUE(slots.Take());  // another file is open: there would be one to wait for
  const ListedDirectory nowhere(UniqueFd(), nullptr, nullptr);
  Opening opening(slots, nowhere, "file");
  opening.Go();
  const ScanFile* file = opening.EndsWithin(kPatience);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(file->fd);
  EXPECT_EQ(opening.Error(), EBADF);
}

// Checks of dynamic types (UBSan's vptr) look at memory through a pipe of
// their own, which a process out of descriptors cannot have: each would
// fail as a fault of the code it checks.
bool TypeChecksNeedDescriptors() { return ::dlsym(RTLD_DEFAULT, "__ubsan_handle_dynamic_type_cache_miss") != nullptr; }

// While alive, the process has no descriptor left: its limit is lowered to
// just above those open, and every one free below it taken. Inactive where
// that cannot be done, or cannot be borne.
class NoDescriptorsLeft {
 public:
  NoDescriptorsLeft() {
    if (TypeChecksNeedDescriptors()) {
      why_ = "the sanitizer's type checks need descriptors of their own";
      return;
    }
    ::getrlimit(RLIMIT_NOFILE, &before_);
    UniqueFd lowest(::fcntl(0, F_DUPFD_CLOEXEC, 0));
    if (!lowest) lowest.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!lowest) return;
    rlimit lowered = before_;
    lowered.rlim_cur = static_cast<rlim_t>(lowest.Get()) + 4;
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) return;
    lowered_ = true;
    const Descriptor source = lowest.Get();
    taken_.push_back(std::move(lowest));
    for (;;) {
      UniqueFd fd(::fcntl(source, F_DUPFD_CLOEXEC, 0));
      if (!fd) break;
      taken_.push_back(std::move(fd));
    }
    active_ = errno == EMFILE;
  }
  ~NoDescriptorsLeft() {
    taken_.clear();
    if (lowered_) ::setrlimit(RLIMIT_NOFILE, &before_);
  }
  NoDescriptorsLeft(const NoDescriptorsLeft&) = delete;
  NoDescriptorsLeft& operator=(const NoDescriptorsLeft&) = delete;

  [[nodiscard]] bool Active() const { return active_; }
  [[nodiscard]] const char* Why() const { return why_; }
  // One descriptor may be had again.
  void FreeOne() {
    if (!taken_.empty()) taken_.pop_back();
  }

 private:
  rlimit before_{};
  bool lowered_ = false;
  std::vector<UniqueFd> taken_;
  bool active_ = false;
  const char* why_ = "cannot run out of descriptors here";
};

// A directory every process has, with a regular file in it.
ListedDirectory ProcSelf() {
  return ListedDirectory(UniqueFd(::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), nullptr, nullptr);
}
constexpr char kRegularFile[] = "stat";

// Whether Take is refused within the patience: what an open that waits
// for a file to close makes of the slots. A slot taken meanwhile is given
// back at once; while held, it counts as a file open.
bool TakeIsRefused(FileSlots& slots) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < until) {
    if (!slots.Take()) return true;
    slots.Release();
    std::this_thread::yield();
  }
  return false;
}

// How many more slots are given, each taken.
std::size_t TakeAll(FileSlots& slots) {
  std::size_t taken = 0;
  while (taken < 1000 && slots.Take()) ++taken;
  return taken;
}

// Out of descriptors with none of the scan's own files open, there is
// nothing to wait for: the open fails as the system failed it, and the
// slots stay as they were.
TEST(FileSlots, OutOfDescriptorsWithNoOtherFileOpenTheOpenFails) {
  const ListedDirectory directory = ProcSelf();
  ASSERT_GE(directory.Fd(), 0);
  FileSlots slots(4);
  ASSERT_TRUE(slots.Take());
  {
    Opening opening(slots, directory, kRegularFile);
    const NoDescriptorsLeft none;
    if (!none.Active()) GTEST_SKIP() << none.Why();
    opening.Go();
    const ScanFile* file = opening.EndsWithin(kPatience);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->fd);
    EXPECT_EQ(opening.Error(), EMFILE);
  }
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(slots.Take());
  EXPECT_FALSE(slots.Take());
}

// Out of descriptors with another of the scan's files open, the open waits
// for it to close and tries again; meanwhile, and after, no more slots are
// given than files were open then: what the rest of the process holds is
// not the scan's to take.
TEST(FileSlots, OutOfDescriptorsTheOpenWaitsForAFileToCloseAndTriesAgain) {
  const ListedDirectory directory = ProcSelf();
  ASSERT_GE(directory.Fd(), 0);
  FileSlots slots(4);
  ASSERT_TRUE(slots.Take());  // another reader's file
  ASSERT_TRUE(slots.Take());  // the one to open
  Opening opening(slots, directory, kRegularFile);
  std::optional<NoDescriptorsLeft> none(std::in_place);
  if (!none->Active()) GTEST_SKIP() << none->Why();
  opening.Go();
  EXPECT_TRUE(TakeIsRefused(slots));
  EXPECT_EQ(opening.EndsWithin(std::chrono::milliseconds(0)), nullptr);
  // A descriptor comes free as the other file closes: the open is made.
  none->FreeOne();
  EXPECT_TRUE(slots.Release());  // the slots are full at what was open
  const ScanFile* file = opening.EndsWithin(kPatience);
  none.reset();
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->fd) << "errno " << opening.Error();
  EXPECT_TRUE(file->identity.isRegular);
  // Of the 4 slots, no more are left than files were open while the
  // descriptors were out: the other file, and at times the probe above.
  slots.Release();  // the file opened closes
  EXPECT_LE(TakeAll(slots), 2u);
}

// Once the scan's outcome is decided, no open waits on.
TEST(FileSlots, AnOpenWaitingForAFileToCloseEndsOnceTheScanIsDecided) {
  const ListedDirectory directory = ProcSelf();
  ASSERT_GE(directory.Fd(), 0);
  FileSlots slots(4);
  ASSERT_TRUE(slots.Take());
  ASSERT_TRUE(slots.Take());
  Opening opening(slots, directory, kRegularFile);
  const NoDescriptorsLeft none;
  if (!none.Active()) GTEST_SKIP() << none.Why();
  opening.Go();
  EXPECT_TRUE(TakeIsRefused(slots));
  opening.Decide();
  const ScanFile* file = opening.EndsWithin(kPatience);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(file->fd);
  EXPECT_EQ(opening.Error(), EMFILE);
}

}  // namespace
}  // namespace pelorin

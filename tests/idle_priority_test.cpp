// The idle priority of --idle, as the system reports it for each thread:
// one that ran before it was set, the one that set it, and one made after.
#include "idle_priority.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <string>
#else
#include <linux/ioprio.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace pelorin {
namespace {

#ifndef _WIN32

// A thread that tells who it is, then waits until let go: it is asked
// about while it still runs.
class WaitingThread {
 public:
  WaitingThread()
      : thread_([this] {
          std::unique_lock lock(mutex_);
          id_ = static_cast<long>(::gettid());
          known_ = true;
          changed_.notify_all();
          changed_.wait(lock, [this] { return released_; });
        }) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return known_; });
  }
  ~WaitingThread() {
    {
      const std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  WaitingThread(const WaitingThread&) = delete;
  WaitingThread& operator=(const WaitingThread&) = delete;
  long Id() const { return id_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool known_ = false;
  bool released_ = false;
  long id_ = 0;
  std::thread thread_;
};

struct ThreadPriority {
  int ioClass = -1;
  int policy = -1;
  int nice = 0;
};

ThreadPriority PriorityOf(long thread) {
  ThreadPriority seen;
  const long io = ::syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, thread);
  if (io >= 0) seen.ioClass = static_cast<int>(IOPRIO_PRIO_CLASS(io));
  seen.policy = ::sched_getscheduler(static_cast<pid_t>(thread));
  errno = 0;
  seen.nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
  return seen;
}

TEST(IdlePriority, EveryThreadOfTheProcessTakesItThoseBeforeAndThoseAfter) {
  const long self = static_cast<long>(::gettid());
  const ThreadPriority before = PriorityOf(self);
  // Run under ionice -c3 or chrt --idle already, the test would prove nothing.
  if (before.ioClass == IOPRIO_CLASS_IDLE || before.policy == SCHED_IDLE)
    GTEST_SKIP() << "the test itself runs at idle priority";
  const WaitingThread earlier;
  ASSERT_EQ(EnterIdlePriority(), std::nullopt);
  const WaitingThread later;
  for (const long thread : {self, earlier.Id(), later.Id()}) {
    const ThreadPriority seen = PriorityOf(thread);
    EXPECT_EQ(seen.ioClass, IOPRIO_CLASS_IDLE) << "thread " << thread;
    EXPECT_EQ(seen.policy, SCHED_IDLE) << "thread " << thread;
    EXPECT_EQ(seen.nice, 19) << "thread " << thread;
  }
}

// A process may lower itself again: the second time changes nothing and
// fails nothing.
TEST(IdlePriority, TakenTwiceIsNoFailure) {
  ASSERT_EQ(EnterIdlePriority(), std::nullopt);
  EXPECT_EQ(EnterIdlePriority(), std::nullopt);
  EXPECT_EQ(PriorityOf(static_cast<long>(::gettid())).policy, SCHED_IDLE);
}

#else

TEST(IdlePriority, TheProcessTakesTheIdleClass) {
  if (::GetPriorityClass(::GetCurrentProcess()) == IDLE_PRIORITY_CLASS)
    GTEST_SKIP() << "the test itself runs at idle priority";
  const std::optional<std::string> failed = EnterIdlePriority();
  // The class is the process's, for all its threads; background mode may
  // be missing where the system is an emulation, and is then named alone.
  EXPECT_EQ(::GetPriorityClass(::GetCurrentProcess()), static_cast<DWORD>(IDLE_PRIORITY_CLASS));
  EXPECT_EQ(failed.value_or("").find("idle priority class"), std::string::npos) << failed.value_or("");
}

#endif

}  // namespace
}  // namespace pelorin

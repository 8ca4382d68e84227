// Threads that nobody joins: each runs its own work once, owns it, and
// ends alone; one that cannot be had runs nothing.
#include "detached_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include "thread_limit.h"
#endif

namespace pelorin {
namespace {

// What one piece of work left behind: how often it ran, where, and whether
// it was destroyed.
struct Trace {
  std::atomic<int> runs{0};
  std::atomic<bool> onOtherThread{false};
  std::atomic<bool> destroyed{false};
};

// Owns nothing but marks its trace when destroyed, as a move-only capture
// does when the thread that owns it ends.
struct MarksDestruction {
  explicit MarksDestruction(Trace* trace) : trace_(trace) {}
  MarksDestruction(MarksDestruction&& other) noexcept : trace_(std::exchange(other.trace_, nullptr)) {}
  MarksDestruction(const MarksDestruction&) = delete;
  MarksDestruction& operator=(const MarksDestruction&) = delete;
  MarksDestruction& operator=(MarksDestruction&&) = delete;
  ~MarksDestruction() {
    if (trace_ != nullptr) trace_->destroyed = true;
  }
  Trace* trace_;
};

bool AllSettle(const std::vector<std::unique_ptr<Trace>>& traces) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (const auto& trace : traces) {
    while (!trace->destroyed && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (!trace->destroyed) return false;
  }
  return true;
}

// Threads that end at once are started between the others, as a drive's
// probe ends just as a scan starts its readers: none may run another's
// work, or its own twice.
TEST(DetachedThreads, EachRunsItsOwnWorkOnceAndDestroysIt) {
  constexpr std::size_t kThreads = 400;
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::unique_ptr<Trace>> traces;
  for (std::size_t i = 0; i < kThreads; ++i) {
    ASSERT_TRUE(StartDetached([] {}));
    traces.push_back(std::make_unique<Trace>());
    Trace* trace = traces.back().get();
    ASSERT_TRUE(StartDetached([trace, caller, marker = MarksDestruction(trace)] {
      trace->runs.fetch_add(1);
      trace->onOtherThread = std::this_thread::get_id() != caller;
    }));
  }
  ASSERT_TRUE(AllSettle(traces)) << "a thread never ran or never let go of its work";
  for (std::size_t i = 0; i < kThreads; ++i) {
    EXPECT_EQ(traces[i]->runs.load(), 1) << "work " << i;
    EXPECT_TRUE(traces[i]->onOtherThread.load()) << "work " << i;
  }
}

#ifndef _WIN32
TEST(DetachedThreads, WithNoThreadToBeHadTheWorkIsDestroyedUnrun) {
  Trace trace;
  bool started = true;
  {
    const test::ScopedThreadLimit limit;
    if (!limit.Active()) GTEST_SKIP() << "no pids cgroup to limit this process's threads";
    started = StartDetached([&trace, marker = MarksDestruction(&trace)] { trace.runs.fetch_add(1); });
  }
  EXPECT_FALSE(started);
  EXPECT_EQ(trace.runs.load(), 0);
  EXPECT_TRUE(trace.destroyed.load());
}
#endif

}  // namespace
}  // namespace pelorin

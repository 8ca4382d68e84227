#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace pelorin {

// Work for a thread that nobody waits for.
class DetachedWork {
 public:
  DetachedWork() = default;
  DetachedWork(const DetachedWork&) = delete;
  DetachedWork& operator=(const DetachedWork&) = delete;
  virtual ~DetachedWork() = default;
  virtual void Run() noexcept = 0;
};

// Runs `work` on a thread of its own that is never joined: the thread owns
// the work and ends by itself. The thread is detached from its birth, by
// the system's own call, so that a thread that ends at once can never meet
// a later detach, and a thread that could not be had is never reported as
// one that was. False, with the work destroyed unrun, where no thread can
// be had.
bool StartDetachedThread(std::unique_ptr<DetachedWork> work) noexcept;

// The same for any callable, which the thread then owns.
template <typename Function>
bool StartDetached(Function&& function) noexcept {
  struct Work final : DetachedWork {
    explicit Work(Function&& given) : run(std::forward<Function>(given)) {}
    void Run() noexcept override { run(); }
    std::decay_t<Function> run;
  };
  std::unique_ptr<DetachedWork> work(new (std::nothrow) Work(std::forward<Function>(function)));
  return work != nullptr && StartDetachedThread(std::move(work));
}

// The end of a program whose detached threads may still be running: ExitNow
// ends it at once with `status`, and main returns what FinishMain gives it.
// On Windows both end the process there and then, in the one way that is
// safe with such threads under Wine (platform/windows/detached_thread.cpp
// says why); elsewhere ExitNow is the C library's _Exit after a flush, and
// FinishMain is `status`, for main's usual return.
#ifdef _WIN32
[[noreturn]] void ExitNow(int status) noexcept;
int FinishMain(int status) noexcept;
#else
[[noreturn]] inline void ExitNow(int status) noexcept {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
inline int FinishMain(int status) noexcept { return status; }
#endif

}  // namespace pelorin

#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "detached_thread.h"

namespace pelorin {

// A call that may wait on a drive (a network server or a FUSE daemon that
// stopped answering), run on a thread of its own so that the caller can
// give up on it. A call that is given up on is left to finish, or to hang,
// by itself: it owns copies of everything it uses, never the caller's data.
template <typename T>
class BackgroundCall {
 public:
  // Starts `work` at once. Where no thread can be had, the call is simply
  // never answered.
  template <typename Work>
  explicit BackgroundCall(Work work) : shared_(std::make_shared<Shared>()) {
    started_ = StartDetached([shared = shared_, work = std::move(work)]() mutable {
      T value = work();
      const std::lock_guard lock(shared->mutex);
      shared->value = std::move(value);
      shared->answered.notify_all();
    });
  }

  // Whether a thread could be had for the call.
  [[nodiscard]] bool Started() const noexcept { return started_; }

  // The answer, if it came before `deadline`.
  std::optional<T> WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(shared_->mutex);
    shared_->answered.wait_until(lock, deadline, [&] { return shared_->value.has_value(); });
    return shared_->value;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<T> value;
  };
  std::shared_ptr<Shared> shared_;
  bool started_ = false;
};

// How long a probe of a drive may take before the drive counts as not
// answering.
inline constexpr std::chrono::milliseconds kDriveAnswerBound{1500};

// Runs `work` in the background and waits at most `bound` for its answer.
template <typename Work>
auto CallWithin(std::chrono::milliseconds bound, Work work) -> std::optional<decltype(work())> {
  BackgroundCall<decltype(work())> call(std::move(work));
  return call.WaitUntil(std::chrono::steady_clock::now() + bound);
}

}  // namespace pelorin

#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace pelorin {

// How a job on a thread nobody waits for hands its outcome to its owner:
// set once, then told through the owner's callback, unless the owner forgot
// it first; never told after Forget returns.
template <typename Outcome>
class JobEnd {
 public:
  void TellWith(std::function<void()> tell) {
    const std::lock_guard lock(tellLock_);
    tell_ = std::move(tell);
  }
  void Forget() noexcept {
    const std::lock_guard lock(tellLock_);
    tell_ = nullptr;
  }
  // On the job's thread, once.
  void End(Outcome outcome) noexcept {
    outcome_ = std::move(outcome);
    finished_.store(true, std::memory_order_release);
    const std::lock_guard lock(tellLock_);
    if (tell_) tell_();
  }
  [[nodiscard]] bool Finished() const noexcept { return finished_.load(std::memory_order_acquire); }
  // The outcome, once finished; taken once.
  [[nodiscard]] std::optional<Outcome> Take() {
    if (!Finished()) return std::nullopt;
    return std::exchange(outcome_, std::nullopt);
  }

 private:
  std::atomic<bool> finished_{false};
  std::optional<Outcome> outcome_;  // set before `finished_`
  std::mutex tellLock_;
  std::function<void()> tell_;  // under tellLock_
};

}  // namespace pelorin

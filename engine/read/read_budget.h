#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace pelorin {

// How much one run may read before it stops: a number of bytes, a time
// that its owner says is up (the engine keeps no clock), or both. Asked as
// each file is about to be begun, with its place in the stream: while the
// budget lasts the file is begun and its size counted. Once it is spent, a
// file past every file begun is refused, and so is every file past it,
// whatever its size; a file before one begun still begins (readers ask out
// of turn: the stream needs it to reach the one begun), so that no file
// begun lies past the first refused, and none is read for nothing. A file
// already begun always finishes. From any thread.
class ReadBudget {
 public:
  // `bytes`: none, for a budget of time alone.
  explicit ReadBudget(std::optional<std::uint64_t> bytes = std::nullopt) noexcept : bytes_(bytes) {}
  ReadBudget(const ReadBudget&) = delete;
  ReadBudget& operator=(const ReadBudget&) = delete;

  // Whether the file at `place` in the stream, of `size` bytes, may begin.
  // The budget is spent once the files begun reach it: the file that
  // crosses it is still begun, so that any budget reads at least one file,
  // however large.
  [[nodiscard]] bool Admit(std::uint64_t place, std::uint64_t size) noexcept {
    const std::lock_guard lock(mutex_);
    if (refusedFrom_ && place >= *refusedFrom_) return false;
    const bool spent = expired_.load(std::memory_order_acquire) || (bytes_ && begun_ >= *bytes_);
    if (spent && (!furthest_ || place > *furthest_)) {
      refusedFrom_ = place;
      return false;
    }
    begun_ += size;
    if (!furthest_ || place > *furthest_) furthest_ = place;
    return true;
  }
  // The time given is up: no file begins from here but those before one begun.
  void Expire() noexcept { expired_.store(true, std::memory_order_release); }
  // Whether a file was refused: the run stopped at its budget.
  [[nodiscard]] bool Refused() const noexcept {
    const std::lock_guard lock(mutex_);
    return refusedFrom_.has_value();
  }
  // The bytes of the files begun.
  [[nodiscard]] std::uint64_t Begun() const noexcept {
    const std::lock_guard lock(mutex_);
    return begun_;
  }

 private:
  const std::optional<std::uint64_t> bytes_;
  std::atomic<bool> expired_{false};
  mutable std::mutex mutex_;
  std::uint64_t begun_ = 0;
  std::optional<std::uint64_t> furthest_;     // the furthest place begun
  std::optional<std::uint64_t> refusedFrom_;  // the first place refused: nothing from it begins
};

}  // namespace pelorin

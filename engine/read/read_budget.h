#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace pelorin {

// How much one run may read before it stops: a number of bytes, a time
// that its owner says is up (the engine keeps no clock), or both. Asked
// as each file is about to be begun: while the budget lasts the file is
// begun and its size counted; once it is spent the file is refused, and
// so is every file asked after it, whatever its size, so that the files
// begun are all ahead of the first refused in any order they are asked.
// A file already begun always finishes. From any thread.
class ReadBudget {
 public:
  // `bytes`: none, for a budget of time alone.
  explicit ReadBudget(std::optional<std::uint64_t> bytes = std::nullopt) noexcept : bytes_(bytes) {}
  ReadBudget(const ReadBudget&) = delete;
  ReadBudget& operator=(const ReadBudget&) = delete;

  // Whether a file of `size` bytes may begin. The budget is spent once the
  // files begun reach it: the file that crosses it is still begun, so that
  // any budget reads at least one file, however large.
  [[nodiscard]] bool Admit(std::uint64_t size) noexcept {
    if (refused_.load(std::memory_order_acquire)) return false;
    if (expired_.load(std::memory_order_acquire)) return Refuse();
    std::uint64_t begun = begun_.load(std::memory_order_relaxed);
    do {
      if (bytes_ && begun >= *bytes_) return Refuse();
    } while (!begun_.compare_exchange_weak(begun, begun + size, std::memory_order_relaxed));
    return true;
  }
  // The time given is up: no file begins from here.
  void Expire() noexcept { expired_.store(true, std::memory_order_release); }
  // Whether a file was refused: the run stopped at its budget.
  [[nodiscard]] bool Refused() const noexcept { return refused_.load(std::memory_order_acquire); }
  // The bytes of the files begun.
  [[nodiscard]] std::uint64_t Begun() const noexcept { return begun_.load(std::memory_order_relaxed); }

 private:
  bool Refuse() noexcept {
    refused_.store(true, std::memory_order_release);
    return false;
  }

  const std::optional<std::uint64_t> bytes_;
  std::atomic<std::uint64_t> begun_{0};
  std::atomic<bool> expired_{false};
  std::atomic<bool> refused_{false};
};

}  // namespace pelorin

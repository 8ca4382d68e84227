#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>

namespace pelorin {

// The descriptors of one kind that a scan holds, counted as they are opened
// and closed on any thread, so that the thread that opens more can wait for
// others to close some. Counting takes no lock: only a wait does.
class DescriptorCount {
 public:
  void Add() noexcept { held_.fetch_add(1); }
  void Remove() noexcept;
  [[nodiscard]] std::size_t Held() const noexcept { return held_.load(); }
  // Waits until fewer than `count` are held; false if `stop` came first.
  bool WaitBelow(std::size_t count, const std::stop_token& stop) noexcept;

 private:
  std::atomic<std::size_t> held_{0};
  std::atomic<unsigned> waiting_{0};
  std::mutex mutex_;
  std::condition_variable_any closed_;
};

}  // namespace pelorin

#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>

namespace pelorin {

// The descriptors of one kind that a scan holds, counted as they are opened
// and closed on any thread, so that the thread that opens more can wait for
// others to close some.
class DescriptorCount {
 public:
  void Add() noexcept;
  void Remove() noexcept;
  [[nodiscard]] std::size_t Held() noexcept;
  // Waits until fewer than `count` are held; false if `stop` came first.
  bool WaitBelow(std::size_t count, const std::stop_token& stop) noexcept;

 private:
  std::mutex mutex_;
  std::condition_variable_any closed_;
  std::size_t held_ = 0;
};

}  // namespace pelorin

#include "descriptor_count.h"

namespace pelorin {

void DescriptorCount::Add() noexcept {
  const std::lock_guard lock(mutex_);
  ++held_;
}

void DescriptorCount::Remove() noexcept {
  {
    const std::lock_guard lock(mutex_);
    --held_;
  }
  closed_.notify_all();
}

std::size_t DescriptorCount::Held() noexcept {
  const std::lock_guard lock(mutex_);
  return held_;
}

bool DescriptorCount::WaitBelow(std::size_t count, const std::stop_token& stop) noexcept {
  std::unique_lock lock(mutex_);
  return closed_.wait(lock, stop, [&] { return held_ < count; });
}

}  // namespace pelorin

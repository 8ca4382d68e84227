#include "descriptor_count.h"

namespace pelorin {

// The count falls before the waiters are looked at, and a waiter is counted
// before it looks at the count (both sequentially consistent): one of the
// two always sees the other, so no wake-up is lost.
void DescriptorCount::Remove() noexcept {
  held_.fetch_sub(1);
  if (waiting_.load() == 0) return;
  const std::lock_guard lock(mutex_);
  closed_.notify_all();
}

bool DescriptorCount::WaitBelow(std::size_t count, const std::stop_token& stop) noexcept {
  std::unique_lock lock(mutex_);
  waiting_.fetch_add(1);
  const bool below = closed_.wait(lock, stop, [&] { return held_.load() < count; });
  waiting_.fetch_sub(1);
  return below;
}

}  // namespace pelorin

#include "file_slots.h"

#include <algorithm>
#include <cerrno>

namespace pelorin {

FileSlots::FileSlots(std::size_t slots) noexcept : slots_(std::max<std::size_t>(slots, 1)) {}

// Taken and given back once a file, so without a lock: only a wait takes one.
bool FileSlots::Take() noexcept {
  std::size_t open = open_.load(std::memory_order_relaxed);
  do {
    if (open >= slots_.load(std::memory_order_relaxed)) return false;
  } while (!open_.compare_exchange_weak(open, open + 1, std::memory_order_relaxed));
  return true;
}

bool FileSlots::Release() noexcept {
  const bool wereFull = open_.fetch_sub(1) >= slots_.load(std::memory_order_relaxed);
  // Both sequentially consistent: an open that counts itself waiting before
  // it looks at the count is seen here, or sees this release.
  if (waiting_.load() > 0) {
    const std::lock_guard lock(mutex_);
    closed_.notify_all();
  }
  return wereFull;
}

ScanFile FileSlots::Open(const ListedDirectory& directory, const char* name, const std::stop_token& decided,
                         bool pastCache, bool readSmallAhead) noexcept {
  for (;;) {
    ScanFile file = OpenFileForScan(directory.Fd(), name, pastCache, readSmallAhead);
    const int error = errno;
    if (file.fd || (error != EMFILE && error != ENFILE)) return file;
    std::unique_lock lock(mutex_);
    const std::size_t others = open_.load() - 1;  // this one's slot is still taken
    if (others == 0) {                            // no file of the scan's own to wait for
      errno = error;
      return file;
    }
    slots_.store(std::max<std::size_t>(others, 1), std::memory_order_relaxed);
    waiting_.fetch_add(1);
    const bool closed = closed_.wait(lock, decided, [&] { return open_.load() - 1 < others; });
    waiting_.fetch_sub(1);
    if (!closed) {
      errno = error;
      return file;
    }
  }
}

}  // namespace pelorin

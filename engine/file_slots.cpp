/*
 * Bounds how many files are open at once: Take claims a slot, Open relies on it being held, and
 * Release gives it back. When descriptors run out, Open lowers the bound and waits for another
 * file to close before retrying.
 */
#include "file_slots.h"

#include <algorithm>
#include <cerrno>

namespace pelorin {

FileSlots::FileSlots(std::size_t slots) noexcept : slots_(std::max<std::size_t>(slots, 1)) {}

bool FileSlots::Take() noexcept {
  const std::lock_guard lock(mutex_);
  if (open_ >= slots_) return false;
  ++open_;
  return true;
}

bool FileSlots::Release() noexcept {
  const std::lock_guard lock(mutex_);
  const bool wereFull = open_-- >= slots_;
  if (waiting_ > 0) closed_.notify_all();
  return wereFull;
}

ScanFile FileSlots::Open(const ListedDirectory& directory, const char* name, const std::stop_token& decided) noexcept {
  for (;;) {
    ScanFile file = OpenFileForScan(directory.Fd(), name);
    // Saved at once, since later calls may overwrite errno.
    const int error = errno;
    if (file.fd || (error != EMFILE && error != ENFILE)) return file;
    std::unique_lock lock(mutex_);
    const std::size_t others = open_ - 1;  // this one's slot is still taken
    if (others == 0) {                     // no file of the scan's own to wait for
      errno = error;
      return file;
    }
    // With five slots taken, the bound falls to 4, so Take refuses until fewer than 4 are open.
    slots_ = std::max<std::size_t>(others, 1);
    ++waiting_;
    const bool closed = closed_.wait(lock, decided, [&] { return open_ - 1 < others; });
    --waiting_;
    if (!closed) {
      errno = error;
      return file;
    }
  }
}

}  // namespace pelorin

#pragma once

#include "unique_fd.h"

namespace pelorin {

// Tells an event loop when the drives change: something mounted or
// unmounted. The loop waits on the descriptor and, woken, reads the drive
// table again.
class MountWatch {
 public:
  // An empty watch where none can be had, or where the system tells the
  // window itself.
  MountWatch() noexcept;

  // Whether there is anything to wait on.
  explicit operator bool() const noexcept { return changes_.Valid(); }
  // A descriptor that polls as exceptional (POLLPRI) when the mount table
  // has changed since it was last polled; kNoDescriptor for an empty watch.
  [[nodiscard]] Descriptor ChangeDescriptor() const noexcept { return changes_.Get(); }

 private:
  UniqueFd changes_;
};

}  // namespace pelorin

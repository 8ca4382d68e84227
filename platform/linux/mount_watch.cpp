#include "mount_watch.h"

#include <fcntl.h>

namespace pelorin {

// The kernel flags this process's mount table as exceptional when anything
// is mounted or unmounted, and a poll takes the flag: no reading, and no
// polling while nothing changes.
MountWatch::MountWatch() noexcept : changes_(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)) {}

}  // namespace pelorin

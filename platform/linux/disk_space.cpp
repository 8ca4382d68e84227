/*
 * Turns the file system's block counts into bytes: its whole size and what unprivileged users may
 * still fill.
 */
#include "disk_space.h"

#include <sys/statvfs.h>

namespace pelorin {

DiskSpace DiskSpaceOf(int fd) noexcept {
  struct statvfs vfs {};
  if (fd < 0 || ::fstatvfs(fd, &vfs) != 0) return {};
  return {static_cast<std::int64_t>(vfs.f_blocks * vfs.f_frsize),
          static_cast<std::int64_t>(vfs.f_bavail * vfs.f_frsize)};
}

}  // namespace pelorin

#pragma once

#include <cstdint>

#include "unique_fd.h"

namespace pelorin {

// Disk space in bytes; -1 where the query failed.
struct DiskSpace {
  std::int64_t total = -1;
  std::int64_t freeToUser = -1;
};

// What the gauge measures a scan against: the space in use, 0 where the
// drive cannot be queried (both parts of the query fail together).
inline std::int64_t UsedSpace(const DiskSpace& space) noexcept {
  if (space.total < 0 || space.freeToUser < 0) return 0;
  return space.total - space.freeToUser;
}

// What a scan needs of its drive: the root, opened, and the disk space.
class DriveRoots {
 public:
  virtual ~DriveRoots() = default;
  // An open descriptor on the root of the drive with that letter, or an
  // invalid one when the drive cannot be listed.
  [[nodiscard]] virtual UniqueFd OpenRoot(char drive) const = 0;
  // The drive's space; for the letter 0, that of the current directory's
  // file system. Bounded in time: a drive that does not answer soon
  // counts as failed.
  [[nodiscard]] virtual DiskSpace QueryDiskSpace(char drive) const = 0;
};

}  // namespace pelorin

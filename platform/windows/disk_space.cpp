/*
 * Gives total and free bytes as the calling user sees them, quotas included, or a default
 * DiskSpace without a descriptor or an answer.
 */
#include "disk_space.h"

#include <windows.h>

namespace pelorin {

DiskSpace DiskSpaceOf(Descriptor fd) noexcept {
  ULARGE_INTEGER freeToCaller{};
  ULARGE_INTEGER total{};
  if (fd == kNoDescriptor || !::GetDiskFreeSpaceExW(fd->path.c_str(), &freeToCaller, &total, nullptr)) return {};
  return {static_cast<std::int64_t>(total.QuadPart), static_cast<std::int64_t>(freeToCaller.QuadPart)};
}

}  // namespace pelorin

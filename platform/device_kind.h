#pragma once

#include "unique_fd.h"

namespace pelorin {

// What kind of storage a drive lies on, as far as the system can tell: what
// decides whether reading many files at once pays.
enum class DeviceKind {
  kRotational,  // a spinning disk: parallel reads would make it seek
  kSolidState,
  kNetwork,  // a file server: latency to hide, not a head to move
  kUnknown,  // no block device (tmpfs, overlayfs, FUSE) or a virtual disk
};

[[nodiscard]] const char* DeviceKindName(DeviceKind kind) noexcept;

// The kind of storage the open file or directory `fd` lies on. May wait on
// the drive.
[[nodiscard]] DeviceKind DeviceKindOf(Descriptor fd);

// Whether this system reads a drive on storage of this kind with several
// readers at once.
[[nodiscard]] bool ReadsInParallel(DeviceKind kind) noexcept;

}  // namespace pelorin

#pragma once

#include <filesystem>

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

// The kind of block device major:minor as the sysfs mounted at `sysfs` tells
// it: a partition is its disk; device-mapper and md devices are the disks
// beneath them (spinning if any of them spins); a loop device is the device
// of its backing file. A virtual disk whose host cannot report the kind
// (virtio, Xen) is unknown: its `rotational` flag is a default, not a fact.
[[nodiscard]] DeviceKind BlockDeviceKind(const std::filesystem::path& sysfs, unsigned major, unsigned minor);

// The kind of storage the open file or directory `fd` lies on. May wait on
// the drive.
[[nodiscard]] DeviceKind DeviceKindOf(int fd);

}  // namespace pelorin

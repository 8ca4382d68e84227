#pragma once

#include <filesystem>

#include "device_kind.h"

namespace pelorin {

// The kind of block device major:minor as the sysfs mounted at `sysfs` tells
// it: a partition is its disk; device-mapper and md devices are the disks
// beneath them (spinning if any of them spins); a loop device is the device
// of its backing file. A virtual disk whose host cannot report the kind
// (virtio, Xen) is unknown: its `rotational` flag is a default, not a fact.
[[nodiscard]] DeviceKind BlockDeviceKind(const std::filesystem::path& sysfs, unsigned major, unsigned minor);

}  // namespace pelorin

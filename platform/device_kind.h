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

// Whether telling the system ahead of time which ranges of a file will be
// read helps on the drive of `fd`: on local storage it starts the device
// early; where a process or a server answers each request (FUSE, network
// file systems), every hint holds one of its threads, which the reads that
// decide a scan may then wait for.
[[nodiscard]] bool ReadHintsHelp(Descriptor fd) noexcept;

// Whether the file system of `fd` keeps its files in memory only (tmpfs,
// ramfs): there is no device to read past the cache to.
[[nodiscard]] bool KeepsFilesInMemory(Descriptor fd) noexcept;

// Whether a read of the drive of `fd` asked to go past the system's cache
// is known to come from the device. Not where a process or a server answers
// the reads (FUSE, network file systems): it takes the request and may
// answer from a cache of its own, as exfat-fuse does from the system's
// cache of its block device. Nor where the system takes the request and
// reads through its cache all the same (ZFS; Wine, whose host system
// does not see Windows' flag).
[[nodiscard]] bool ReadsPastCacheReachDevice(Descriptor fd) noexcept;

// Whether this system reads a drive on storage of this kind with several
// readers at once.
[[nodiscard]] bool ReadsInParallel(DeviceKind kind) noexcept;

}  // namespace pelorin

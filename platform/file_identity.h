#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "file_time_point.h"

#include "unique_fd.h"

namespace pelorin {

// Which object a descriptor or name denotes, and on which mount.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t mountId = 0;  // 0 where the kernel does not report it
  // Birth time in nanoseconds, 0 where the file system does not keep it:
  // tells a new file system from an old one that had the same numbers.
  std::int64_t birthNs = 0;
  std::uint64_t size = 0;  // in bytes, when it was looked at
  // Last modified, when it was looked at.
  FileTime modified;
  // Last changed (its data, its name or its attributes), the same way: a
  // time no program can set, where the modification time can be put back.
  FileTime changed;
  bool isDirectory = false;
  bool isRegular = false;
  // Fewer blocks allocated than the size needs (or marked sparse): there may
  // be holes to find. Otherwise there are none, and none are looked for.
  bool mayHaveHoles = false;

  [[nodiscard]] bool SameObject(const FileIdentity& other) const noexcept {
    return device == other.device && inode == other.inode && birthNs == other.birthNs;
  }
  // The same device and number: enough for a file held open meanwhile,
  // whose number no other file can take, where a birth time may still move
  // (Wine gives the last change for it where the host keeps none).
  [[nodiscard]] bool SameNumber(const FileIdentity& other) const noexcept {
    return device == other.device && inode == other.inode;
  }
  // The same mount: another file system, and another mount of the same one
  // (a bind mount), differ. Told by mount id, never by device number: btrfs
  // gives every subvolume a device number of its own, so a subvolume inside
  // a mount is just a directory of it.
  [[nodiscard]] bool SameMount(const FileIdentity& other) const noexcept {
    if (mountId != 0 && other.mountId != 0) return mountId == other.mountId;
    return device == other.device;  // kernels before 5.8 report no mount id
  }
};

std::optional<FileIdentity> IdentifyFd(Descriptor fd) noexcept;
// Looks at the name itself: no symlink is followed and no automount triggered.
std::optional<FileIdentity> IdentifyAt(Descriptor dirFd, const char* name) noexcept;
// The file a path leads to, links followed: the one that opening it reads.
std::optional<FileIdentity> IdentifyPath(const std::string& path) noexcept;

}  // namespace pelorin

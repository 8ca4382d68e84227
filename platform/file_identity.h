#pragma once

#include <cstdint>
#include <optional>

namespace pelorin {

// Which object a descriptor or name denotes, and on which mount.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t mountId = 0;  // 0 where the kernel does not report it
  // Birth time in nanoseconds, 0 where the file system does not keep it:
  // tells a new file system from an old one that had the same numbers.
  std::int64_t birthNs = 0;
  bool isDirectory = false;

  [[nodiscard]] bool SameObject(const FileIdentity& other) const noexcept {
    return device == other.device && inode == other.inode && birthNs == other.birthNs;
  }
  // Another file system, or another mount of the same one (a bind mount).
  [[nodiscard]] bool SameMount(const FileIdentity& other) const noexcept {
    return device == other.device && mountId == other.mountId;
  }
};

std::optional<FileIdentity> IdentifyFd(int fd) noexcept;
// Looks at the name itself: no symlink is followed and no automount triggered.
std::optional<FileIdentity> IdentifyAt(int dirFd, const char* name) noexcept;

}  // namespace pelorin

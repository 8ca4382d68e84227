#include "block_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

#include "mount_table.h"

namespace pelorin {

namespace fs = std::filesystem;

namespace {

// Loop devices over files on loop devices end somewhere; a cycle must not.
constexpr int kMaxLayers = 8;

DeviceKind Worst(DeviceKind a, DeviceKind b) noexcept {
  if (a == DeviceKind::kRotational || b == DeviceKind::kRotational) return DeviceKind::kRotational;
  if (a == DeviceKind::kUnknown || b == DeviceKind::kUnknown) return DeviceKind::kUnknown;
  if (a == DeviceKind::kNetwork || b == DeviceKind::kNetwork) return DeviceKind::kNetwork;
  return DeviceKind::kSolidState;
}

DeviceKind KindOfPath(const fs::path& sysfs, const fs::path& path, int layer);
DeviceKind KindOfNumber(const fs::path& sysfs, unsigned major, unsigned minor, int layer);

// `device` is the canonical sysfs directory of a block device.
DeviceKind KindOfSysfsDevice(const fs::path& sysfs, fs::path device, int layer) {
  std::error_code error;
  if (layer > kMaxLayers) return DeviceKind::kUnknown;
  if (fs::exists(device / "partition", error)) device = device.parent_path();

  const fs::path backing = device / "loop" / "backing_file";
  if (fs::exists(backing, error)) return KindOfPath(sysfs, ReadFirstLine(backing), layer + 1);

  bool anySlave = false;
  DeviceKind kind = DeviceKind::kSolidState;
  for (const auto& slave : fs::directory_iterator(device / "slaves", error)) {
    anySlave = true;
    const fs::path target = fs::canonical(slave.path(), error);
    kind = Worst(kind, error ? DeviceKind::kUnknown : KindOfSysfsDevice(sysfs, target, layer + 1));
  }
  if (anySlave) return kind;

  const std::string driver = fs::read_symlink(device / "device" / "driver", error).filename().string();
  if (driver == "virtio_blk" || driver == "vbd") return DeviceKind::kUnknown;

  const std::string rotational = ReadFirstLine(device / "queue" / "rotational");
  if (rotational == "1") return DeviceKind::kRotational;
  if (rotational == "0") return DeviceKind::kSolidState;
  return DeviceKind::kUnknown;
}

// A file system without a block device number of its own (btrfs, network
// and memory file systems, overlayfs, FUSE) is told by its mount.
DeviceKind KindOfMount(const fs::path& sysfs, std::uint64_t mountId, int layer) {
  if (mountId == 0) return DeviceKind::kUnknown;
  for (const MountEntry& mount : ReadMountTable()) {
    if (mount.mountId != mountId) continue;
    if (IsNetworkFileSystem(mount.fsType)) return DeviceKind::kNetwork;
    struct stat source {};
    if (mount.source.starts_with("/dev/") && ::stat(mount.source.c_str(), &source) == 0 && S_ISBLK(source.st_mode))
      return KindOfNumber(sysfs, major(source.st_rdev), minor(source.st_rdev), layer);
    return DeviceKind::kUnknown;
  }
  return DeviceKind::kUnknown;
}

DeviceKind KindOfStatx(const fs::path& sysfs, const struct statx& sx, int layer) {
  if (sx.stx_dev_major != 0) return KindOfNumber(sysfs, sx.stx_dev_major, sx.stx_dev_minor, layer);
  return KindOfMount(sysfs, (sx.stx_mask & STATX_MNT_ID) != 0 ? sx.stx_mnt_id : 0, layer);
}

DeviceKind KindOfPath(const fs::path& sysfs, const fs::path& path, int layer) {
  struct statx sx {};
  if (path.empty() || ::statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT, STATX_MNT_ID, &sx) != 0)
    return DeviceKind::kUnknown;
  return KindOfStatx(sysfs, sx, layer);
}

DeviceKind KindOfNumber(const fs::path& sysfs, unsigned major, unsigned minor, int layer) {
  std::error_code error;
  const fs::path device =
      fs::canonical(sysfs / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)), error);
  return error ? DeviceKind::kUnknown : KindOfSysfsDevice(sysfs, device, layer);
}

// The file systems answered by a process or a server, by their magic.
bool IsServed(unsigned long type) noexcept {
  constexpr unsigned long kServed[] = {
      0x65735546,  // FUSE, and fuseblk
      0x6969,      // NFS
      0x517B,      // SMB
      0xFE534D42,  // SMB2
      0xFF534D42,  // CIFS
      0x00C36400,  // Ceph
      0x01021997,  // 9P
      0x5346414F,  // AFS
      0x73757245,  // Coda
  };
  return std::find(std::begin(kServed), std::end(kServed), type) != std::end(kServed);
}

}  // namespace

// Every kind but a spinning disk: a device or server that cannot be told
// is more often memory, a virtual disk or a layer over other file systems,
// where waiting on one file at a time is what costs.
bool ReadsInParallel(DeviceKind kind) noexcept { return kind != DeviceKind::kRotational; }

// sysfs and the mount table are the kernel's own, but a device that goes
// away while they are read makes them fail in odd places: unknown, then.
DeviceKind BlockDeviceKind(const fs::path& sysfs, unsigned major, unsigned minor) {
  try {
    return KindOfNumber(sysfs, major, minor, 0);
  } catch (const std::exception&) {
    return DeviceKind::kUnknown;
  }
}

bool ReadHintsHelp(int fd) noexcept {
  struct statfs st {};
  if (::fstatfs(fd, &st) != 0) return false;
  return !IsServed(static_cast<unsigned long>(st.f_type));
}

bool ReadsPastCacheReachDevice(int fd) noexcept {
  struct statfs st {};
  if (::fstatfs(fd, &st) != 0) return false;  // cannot be told: not proven
  // ZFS took O_DIRECT and read through its own cache before it had direct
  // reads, and which it has cannot be told from here.
  constexpr unsigned long kZfs = 0x2FC12FC1;
  const auto type = static_cast<unsigned long>(st.f_type);
  return !IsServed(type) && type != kZfs;
}

bool KeepsFilesInMemory(int fd) noexcept {
  struct statfs st {};
  if (::fstatfs(fd, &st) != 0) return false;
  constexpr unsigned long kTmpfs = 0x01021994;
  constexpr unsigned long kRamfs = 0x858458F6;
  const auto type = static_cast<unsigned long>(st.f_type);
  return type == kTmpfs || type == kRamfs;
}

DeviceKind DeviceKindOf(int fd) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, STATX_MNT_ID, &sx) != 0) return DeviceKind::kUnknown;
  try {
    return KindOfStatx("/sys", sx, 0);
  } catch (const std::exception&) {
    return DeviceKind::kUnknown;
  }
}

}  // namespace pelorin

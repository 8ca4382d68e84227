#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drive_roots.h"
#include "file_identity.h"

namespace pelorin {

// Where a drive is mounted and what it is: on Linux, one line of
// /proc/self/mountinfo with its escapes undone; on Windows, the drive's root
// (and, for a network drive, the share it is connected to).
struct MountEntry {
  std::uint64_t mountId = 0;
  // makedev(major, minor) of the file system, as the mount table has it:
  // not what stat() reports for the files (btrfs subvolumes differ), so
  // never compared with that.
  std::uint64_t device = 0;
  std::string root;  // the directory of the file system mounted here
  std::string mountPoint;
  std::string fsType;
  std::string source;
};

enum class DriveKind { kRemovable, kFixed, kNetwork, kCdRom, kRamDisk };

// A mounted file system that holds files, under the letter it was given:
// one directory tree of one file system (a device and a root within it),
// wherever and however often it is mounted.
struct Drive {
  char letter = 0;  // 'C' to 'Z'
  DriveKind kind = DriveKind::kFixed;
  MountEntry mount;  // the mount that is scanned
  // Every mount of the same tree (bind mounts of it): a place on any of
  // them lies on this drive.
  std::vector<std::uint64_t> mountIds;
  std::string label;  // the volume label, empty when it has none
  // The root directory as it was when the table was read, where it could be
  // looked at without waiting on a network.
  std::optional<FileIdentity> root;
  // It did not answer when it was looked at: it is not asked again while
  // this mount stays, as asking waits for the bound every time.
  bool silent = false;
};

// Drive letters for Linux, derived from the mount table when it is read: the
// mount that holds "/" is C, the others D, E, ... in mount-table order. A
// letter keeps meaning the mount it meant then: if that mount is gone or
// covered by another, its root no longer opens. Mounts are told apart by
// mount id, never by device number.
class DriveTable final : public DriveRoots {
 public:
  // How removable media are told and a drive's label and root are found;
  // replaceable for tests. `inspect` may wait on the drive: it runs in the
  // background, every drive's at once, and what has not answered within a
  // bound is left unknown (no label, no root identity).
  struct Probes {
    std::function<bool(std::uint64_t device)> removable;
    std::function<void(Drive& drive)> inspect;  // fills label and root
  };
  static Probes SystemProbes();

  DriveTable() = default;
  // `rootMountId` is the mount id of "/": where no listed mount has it (a
  // chroot, whose "/" is no mount point), C is made for "/" all the same.
  // A drive of `previous` that is still mounted keeps its letter there; the
  // others take the first letters free, in mount-table order.
  static DriveTable FromMounts(const std::vector<MountEntry>& mounts, const Probes& probes, std::uint64_t rootMountId,
                               const DriveTable* previous = nullptr);
  // The table of the running system, keeping the letters of `previous`.
  static DriveTable Read(const DriveTable* previous = nullptr);

  [[nodiscard]] const std::vector<Drive>& Drives() const noexcept { return drives_; }
  // Either case; null when no drive has that letter.
  [[nodiscard]] const Drive* Find(char letter) const noexcept;
  // The letter of the drive holding `path`, or 0 when it is on none or does
  // not answer in time.
  [[nodiscard]] char LetterOf(const std::string& path) const;
  // The letter of the drive with that mount id, or 0.
  [[nodiscard]] char LetterOfMount(std::uint64_t mountId) const noexcept;

  [[nodiscard]] UniqueFd OpenRoot(char letter) const override;
  [[nodiscard]] DiskSpace QueryDiskSpace(char letter) const override;

 private:
  std::vector<Drive> drives_;
};

}  // namespace pelorin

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

// One line of /proc/self/mountinfo, with its escapes undone.
struct MountEntry {
  std::uint64_t mountId = 0;
  std::uint64_t device = 0;  // makedev(major, minor)
  std::string root;          // the directory of the file system mounted here
  std::string mountPoint;
  std::string fsType;
  std::string source;
};

std::vector<MountEntry> ParseMountInfo(std::string_view text);

enum class DriveKind { kRemovable, kFixed, kNetwork, kCdRom, kRamDisk };

// A mounted file system that holds files, under the letter it was given.
struct Drive {
  char letter = 0;  // 'C' to 'Z'
  DriveKind kind = DriveKind::kFixed;
  MountEntry mount;
  std::string label;  // the volume label, empty when it has none
  // The root directory as it was when the table was read, where it could be
  // looked at without waiting on a network.
  std::optional<FileIdentity> root;
};

// Disk space in bytes; -1 where the query failed.
struct DiskSpace {
  std::int64_t total = -1;
  std::int64_t freeToUser = -1;
};

// Drive letters for Linux, derived from the mount table when it is read: the
// file system at "/" is C, the others D, E, ... in mount-table order. A
// letter keeps meaning the mount it meant then: if that mount is gone or
// covered by another, its root no longer opens.
class DriveTable final : public DriveRoots {
 public:
  // How removable media are told and a drive's label and root are found;
  // replaceable for tests.
  struct Probes {
    std::function<bool(std::uint64_t device)> removable;
    std::function<void(Drive& drive)> inspect;  // fills label and root
  };
  static Probes SystemProbes();

  DriveTable() = default;
  static DriveTable FromMounts(const std::vector<MountEntry>& mounts, const Probes& probes);
  // The table of the running system.
  static DriveTable Read();

  [[nodiscard]] const std::vector<Drive>& Drives() const noexcept { return drives_; }
  // Either case; null when no drive has that letter.
  [[nodiscard]] const Drive* Find(char letter) const noexcept;
  // The letter of the drive holding `path`, or 0 when it is on none.
  [[nodiscard]] char LetterOf(const char* path) const noexcept;

  [[nodiscard]] UniqueFd OpenRoot(char letter) const override;
  // Drive number 1 is A, 26 is Z, 0 the current directory's file system.
  [[nodiscard]] DiskSpace QueryDiskSpace(int driveNumber) const;

 private:
  std::vector<Drive> drives_;
};

// The text of a mount table field: "\040" and friends become their bytes.
std::string UnescapeMountField(std::string_view field);

}  // namespace pelorin

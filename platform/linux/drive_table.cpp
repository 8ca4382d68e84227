#include "drive_table.h"
#include "mount_table.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "answer_probe.h"
#include "bounded_call.h"
#include "directory_stream.h"
#include "disk_space.h"
#include "file_identity.h"

namespace pelorin {

namespace {

// Kernel and virtual file systems: they hold no files of the user's.
bool IsPseudoFileSystem(std::string_view type) {
  static constexpr std::array<std::string_view, 21> kPseudo = {
      "proc",      "sysfs",   "cgroup",      "cgroup2", "devpts",   "devtmpfs", "mqueue",
      "debugfs",   "tracefs", "securityfs",  "pstore",  "bpf",      "configfs", "fusectl",
      "hugetlbfs", "autofs",  "binfmt_misc", "nsfs",    "squashfs", "efivarfs", "rpc_pipefs"};
  return std::find(kPseudo.begin(), kPseudo.end(), type) != kPseudo.end();
}

bool IsUnder(std::string_view path, std::string_view dir) {
  return path.starts_with(dir) && (path.size() == dir.size() || path[dir.size()] == '/');
}

bool IsSystemPlace(std::string_view mountPoint) {
  if (IsUnder(mountPoint, "/run/media")) return false;
  return IsUnder(mountPoint, "/proc") || IsUnder(mountPoint, "/sys") || IsUnder(mountPoint, "/dev") ||
         IsUnder(mountPoint, "/run");
}

DriveKind KindOf(const MountEntry& mount, const DriveTable::Probes& probes) {
  if (IsNetworkFileSystem(mount.fsType)) return DriveKind::kNetwork;
  if (mount.fsType == "iso9660" || mount.fsType == "udf") return DriveKind::kCdRom;
  if (mount.fsType == "tmpfs" || mount.fsType == "ramfs") return DriveKind::kRamDisk;
  if (probes.removable && probes.removable(mount.device)) return DriveKind::kRemovable;
  return DriveKind::kFixed;
}

bool SysfsRemovable(std::uint64_t device) {
  const std::string base = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  // A partition has no flag of its own: its disk has.
  std::string flag = ReadFirstLine(base + "/removable");
  if (flag.empty()) flag = ReadFirstLine(base + "/../removable");
  return flag == "1";
}

// udev's names in /dev/disk/by-label escape unsafe bytes as \xNN.
std::string UnescapeUdev(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
        std::isxdigit(static_cast<unsigned char>(name[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(name.substr(i + 2, 2)), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

// Reads the label and looks at the root through one open of the mount point.
void SystemInspect(Drive& drive) {
  if (!AnswersWithin(drive.mount.mountPoint, kProbeBound)) {
    drive.silent = true;
    return;
  }
  const UniqueFd fd = OpenDirectoryAt(AT_FDCWD, drive.mount.mountPoint.c_str());
  if (!fd) return;
  // Only the listed mount itself: not what a later mount put in its place.
  const std::optional<FileIdentity> root = IdentifyFd(fd.Get());
  if (!root || (root->mountId != 0 && root->mountId != drive.mount.mountId)) return;
  drive.root = root;
  std::array<char, FSLABEL_MAX + 1> label{};
  if (::ioctl(fd.Get(), FS_IOC_GETFSLABEL, label.data()) == 0) {
    drive.label = label.data();
    return;
  }
  // Only a block device can have a node in /dev/disk/by-label.
  if (major(drive.mount.device) == 0) return;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/disk/by-label", error)) {
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == drive.mount.device) {
      drive.label = UnescapeUdev(entry.path().filename().string());
      return;
    }
  }
}

}  // namespace

std::string UnescapeMountField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const std::string_view rest = field.substr(i);
    char escaped = 0;
    if (rest.starts_with("\\040")) escaped = ' ';
    if (rest.starts_with("\\011")) escaped = '\t';
    if (rest.starts_with("\\012")) escaped = '\n';
    if (rest.starts_with("\\134")) escaped = '\\';
    if (escaped != 0) {
      out.push_back(escaped);
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

namespace {

// The fields of one line, split on single spaces: the kernel escapes the
// spaces inside names, and every other byte (a carriage return, a vertical
// tab...) belongs to the name it stands in.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t space = line.find(' ', start);
    fields.push_back(line.substr(start, space - start));
    if (space == std::string_view::npos) return fields;
    start = space + 1;
  }
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> mounts;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);

    // id parent major:minor root mountpoint options [optional...] - type source super
    const std::vector<std::string_view> parts = SplitFields(line);
    // The separator comes after the six fixed fields; a mount point that is
    // itself named "-" comes before it.
    constexpr std::size_t kFixed = 6;
    if (parts.size() < kFixed + 4) continue;
    const auto dash = std::find(parts.begin() + kFixed, parts.end(), "-");
    if (parts.end() - dash < 3) continue;
    const std::string_view device = parts[2];
    const std::size_t colon = device.find(':');
    unsigned majorNumber = 0;
    unsigned minorNumber = 0;
    MountEntry entry;
    if (colon == std::string_view::npos || !ParseNumber(parts[0], entry.mountId) ||
        !ParseNumber(device.substr(0, colon), majorNumber) || !ParseNumber(device.substr(colon + 1), minorNumber)) {
      continue;
    }
    entry.device = makedev(majorNumber, minorNumber);
    entry.root = UnescapeMountField(parts[3]);
    entry.mountPoint = UnescapeMountField(parts[4]);
    entry.fsType = UnescapeMountField(*(dash + 1));
    entry.source = UnescapeMountField(*(dash + 2));
    mounts.push_back(std::move(entry));
  }
  return mounts;
}

std::uint64_t MountIdOf(const char* path) noexcept {
  struct statx sx {};
  if (::statx(AT_FDCWD, path, AT_NO_AUTOMOUNT, STATX_MNT_ID, &sx) != 0 || (sx.stx_mask & STATX_MNT_ID) == 0) return 0;
  return sx.stx_mnt_id;
}

DriveTable::Probes DriveTable::SystemProbes() { return {&SysfsRemovable, &SystemInspect}; }

namespace {

// Whatever sits at the drive's mount point now must be the very mount that
// was listed, and its root the very directory.
UniqueFd OpenDriveRoot(const Drive& drive) {
  UniqueFd fd = OpenDirectoryAt(AT_FDCWD, drive.mount.mountPoint.c_str());
  if (!fd) return {};
  const std::optional<FileIdentity> id = IdentifyFd(fd.Get());
  // Another file system now, or nothing at all, where the drive was: the
  // drive is gone.
  errno = ENOENT;
  if (!id || !id->isDirectory) return {};
  if (id->mountId != 0 ? id->mountId != drive.mount.mountId : id->device != drive.mount.device) return {};
  // A mount id can be reused by a later mount: its root is another object.
  if (drive.root && !id->SameObject(*drive.root)) return {};
  return fd;
}

// Runs every drive's inspection at once, each on a copy, and keeps what
// answered within the bound; the others are silent. A drive that was
// silent in the table before, on the same mount, is not asked again.
void InspectAll(std::vector<Drive>& drives, const std::function<void(Drive&)>& inspect, const DriveTable* previous) {
  const auto silentBefore = [previous](const Drive& drive) {
    if (previous == nullptr) return false;
    return std::any_of(previous->Drives().begin(), previous->Drives().end(), [&](const Drive& old) {
      return old.silent && old.mount.mountId == drive.mount.mountId && old.mount.device == drive.mount.device;
    });
  };
  std::vector<std::optional<BackgroundCall<Drive>>> calls(drives.size());
  for (std::size_t i = 0; i < drives.size(); ++i) {
    if (silentBefore(drives[i])) continue;
    calls[i].emplace([inspect, copy = drives[i]]() mutable {
      inspect(copy);
      return copy;
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + kDriveAnswerBound;
  for (std::size_t i = 0; i < drives.size(); ++i) {
    std::optional<Drive> inspected = calls[i] ? calls[i]->WaitUntil(deadline) : std::nullopt;
    if (inspected) {
      drives[i] = std::move(*inspected);
    } else {
      drives[i].silent = true;
    }
  }
}

}  // namespace

DriveTable DriveTable::FromMounts(const std::vector<MountEntry>& mounts, const Probes& probes,
                                  std::uint64_t rootMountId, const DriveTable* previous) {
  // A mount covered later by another at the same place cannot be reached.
  std::vector<const MountEntry*> visible;
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    const MountEntry& mount = mounts[i];
    if (IsPseudoFileSystem(mount.fsType) || IsSystemPlace(mount.mountPoint)) continue;
    const bool covered = std::any_of(mounts.begin() + static_cast<std::ptrdiff_t>(i) + 1, mounts.end(),
                                     [&](const MountEntry& later) { return later.mountPoint == mount.mountPoint; });
    if (!covered) visible.push_back(&mount);
  }
  const auto holdsRoot = [&](const MountEntry& mount) {
    return rootMountId != 0 ? mount.mountId == rootMountId : mount.mountPoint == "/";
  };

  // One drive per tree: a device and a root within it. Bind mounts of the
  // same tree are one drive; each separately mounted subvolume or
  // sub-directory is one of its own.
  std::vector<Drive> drives;
  for (const MountEntry* mount : visible) {
    auto same = std::find_if(drives.begin(), drives.end(), [&](const Drive& d) {
      return d.mount.device == mount->device && d.mount.root == mount->root;
    });
    if (same == drives.end()) {
      Drive drive;
      drive.mount = *mount;
      drive.mountIds.push_back(mount->mountId);
      drives.push_back(std::move(drive));
    } else {
      same->mountIds.push_back(mount->mountId);
      if (holdsRoot(*mount)) same->mount = *mount;  // C is scanned at "/"
    }
  }

  const auto rootDrive = std::find_if(drives.begin(), drives.end(), [&](const Drive& d) { return holdsRoot(d.mount); });
  if (rootDrive != drives.end()) {
    rootDrive->letter = 'C';
  } else if (rootMountId != 0) {
    // "/" is no mount point here (a chroot): its mount is not listed.
    Drive root;
    root.letter = 'C';
    root.mount.mountId = rootMountId;
    root.mount.root = "/";
    root.mount.mountPoint = "/";
    root.mountIds.push_back(rootMountId);
    drives.insert(drives.begin(), std::move(root));
  }

  for (Drive& drive : drives) drive.kind = KindOf(drive.mount, probes);
  if (probes.inspect) InspectAll(drives, probes.inspect, previous);

  // A drive still mounted keeps its letter: the same mount of the same tree,
  // with the same root where both were seen (mount ids are reused).
  std::array<bool, 26> taken{};
  taken['C' - 'A'] = true;
  if (previous != nullptr) {
    for (Drive& drive : drives) {
      if (drive.letter != 0) continue;
      for (const Drive& old : previous->drives_) {
        const bool same =
            old.letter != 'C' && old.mount.device == drive.mount.device && old.mount.root == drive.mount.root &&
            std::find(drive.mountIds.begin(), drive.mountIds.end(), old.mount.mountId) != drive.mountIds.end() &&
            (!old.root || !drive.root || old.root->SameObject(*drive.root));
        if (same && !taken[static_cast<std::size_t>(old.letter - 'A')]) {
          drive.letter = old.letter;
          taken[static_cast<std::size_t>(old.letter - 'A')] = true;
          break;
        }
      }
    }
  }
  DriveTable table;
  for (Drive& drive : drives) {
    if (drive.letter == 0) {
      const auto freeLetter = std::find(taken.begin() + ('D' - 'A'), taken.end(), false);
      if (freeLetter == taken.end()) continue;  // C to Z are all given
      *freeLetter = true;
      drive.letter = static_cast<char>('A' + (freeLetter - taken.begin()));
    }
    table.drives_.push_back(std::move(drive));
  }
  std::sort(table.drives_.begin(), table.drives_.end(),
            [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
  return table;
}

DriveTable DriveTable::Read(const DriveTable* previous) {
  const std::uint64_t rootMountId = CallWithin(kDriveAnswerBound, [] { return MountIdOf("/"); }).value_or(0);
  return FromMounts(ReadMountTable(), SystemProbes(), rootMountId, previous);
}

char DriveTable::LetterOf(const std::string& path) const {
  return LetterOfMount(CallWithin(kDriveAnswerBound, [path] { return MountIdOf(path.c_str()); }).value_or(0));
}

UniqueFd DriveTable::OpenRoot(char letter) const {
  const Drive* drive = Find(letter);
  if (drive == nullptr) {
    errno = ENOENT;
    return {};
  }
  return OpenDriveRoot(*drive);
}

DiskSpace DriveTable::QueryDiskSpace(char letter) const {
  std::optional<Drive> drive;
  if (letter != 0) {
    const Drive* found = Find(letter);
    if (found == nullptr || found->silent) return {};
    drive = *found;
  }
  // The call owns a copy of the drive: it may outlive this table.
  return CallWithin(kDriveAnswerBound,
                    [drive = std::move(drive)] {
                      if (drive && !AnswersWithin(drive->mount.mountPoint, kProbeBound)) return DiskSpace{};
                      const UniqueFd fd =
                          drive ? OpenDriveRoot(*drive) : UniqueFd(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                      return DiskSpaceOf(fd.Get());
                    })
      .value_or(DiskSpace{});
}

bool IsNetworkFileSystem(std::string_view type) {
  static constexpr std::array<std::string_view, 12> kNetwork = {"nfs", "nfs4", "cifs",      "smb3",  "smbfs", "ncpfs",
                                                                "afs", "ceph", "glusterfs", "sshfs", "9p",    "davfs"};
  static constexpr std::array<std::string_view, 14> kNetworkFuse = {
      "sshfs",     "s3fs",      "rclone",  "gcsfuse",  "goofys",    "curlftpfs",     "smbnetfs",
      "glusterfs", "ceph-fuse", "juicefs", "blobfuse", "blobfuse2", "mountpoint-s3", "httpdirfs"};
  if (std::find(kNetwork.begin(), kNetwork.end(), type) != kNetwork.end()) return true;
  constexpr std::string_view kFuse = "fuse.";
  if (!type.starts_with(kFuse)) return false;
  const std::string_view subtype = type.substr(kFuse.size());
  return std::find(kNetworkFuse.begin(), kNetworkFuse.end(), subtype) != kNetworkFuse.end();
}

std::vector<MountEntry> ReadMountTable() {
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  return ParseMountInfo(text.str());
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace pelorin

#include "drive_table.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "directory_stream.h"
#include "file_identity.h"

namespace pelorin {

namespace {

constexpr std::size_t kMaxDrives = 24;  // C to Z

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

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

bool IsNetworkFileSystem(std::string_view type) {
  static constexpr std::array<std::string_view, 14> kNetwork = {
      "nfs",  "nfs4",      "cifs",       "smb3",  "smbfs", "ncpfs",       "afs",
      "ceph", "glusterfs", "fuse.sshfs", "sshfs", "9p",    "fuse.rclone", "davfs"};
  return std::find(kNetwork.begin(), kNetwork.end(), type) != kNetwork.end();
}

DriveKind KindOf(const MountEntry& mount, const DriveTable::Probes& probes) {
  if (IsNetworkFileSystem(mount.fsType)) return DriveKind::kNetwork;
  if (mount.fsType == "iso9660" || mount.fsType == "udf") return DriveKind::kCdRom;
  if (mount.fsType == "tmpfs" || mount.fsType == "ramfs") return DriveKind::kRamDisk;
  if (probes.removable && probes.removable(mount.device)) return DriveKind::kRemovable;
  return DriveKind::kFixed;
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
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
  const UniqueFd fd = OpenDirectoryAt(AT_FDCWD, drive.mount.mountPoint.c_str());
  if (!fd) return;
  drive.root = IdentifyFd(fd.Get());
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
    if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) && IsOctal(field[i + 2]) &&
        IsOctal(field[i + 3])) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> mounts;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    for (std::string field; fields >> field;) parts.push_back(field);
    // id parent major:minor root mountpoint options [optional...] - type source super
    const auto dash = std::find(parts.begin(), parts.end(), "-");
    if (parts.size() < 10 || dash == parts.end() || dash - parts.begin() < 6 || parts.end() - dash < 3) continue;
    MountEntry entry;
    unsigned majorNumber = 0;
    unsigned minorNumber = 0;
    if (std::sscanf(parts[2].c_str(), "%u:%u", &majorNumber, &minorNumber) != 2) continue;
    entry.mountId = std::stoull(parts[0]);
    entry.device = makedev(majorNumber, minorNumber);
    entry.root = UnescapeMountField(parts[3]);
    entry.mountPoint = UnescapeMountField(parts[4]);
    entry.fsType = UnescapeMountField(*(dash + 1));
    entry.source = UnescapeMountField(*(dash + 2));
    mounts.push_back(std::move(entry));
  }
  return mounts;
}

DriveTable::Probes DriveTable::SystemProbes() { return {&SysfsRemovable, &SystemInspect}; }

DriveTable DriveTable::FromMounts(const std::vector<MountEntry>& mounts, const Probes& probes) {
  // A mount covered later by another at the same place cannot be reached.
  std::vector<const MountEntry*> visible;
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    const MountEntry& mount = mounts[i];
    if (IsPseudoFileSystem(mount.fsType) || IsSystemPlace(mount.mountPoint)) continue;
    const bool covered = std::any_of(mounts.begin() + static_cast<std::ptrdiff_t>(i) + 1, mounts.end(),
                                     [&](const MountEntry& later) { return later.mountPoint == mount.mountPoint; });
    if (!covered) visible.push_back(&mount);
  }
  // One entry per file system: its first mount of the whole file system,
  // else its first mount at all.
  std::vector<const MountEntry*> chosen;
  for (const MountEntry* mount : visible) {
    auto same =
        std::find_if(chosen.begin(), chosen.end(), [&](const MountEntry* c) { return c->device == mount->device; });
    if (same == chosen.end()) {
      chosen.push_back(mount);
    } else if ((*same)->root != "/" && mount->root == "/") {
      *same = mount;
    }
  }

  DriveTable table;
  char next = 'D';
  for (const MountEntry* mount : chosen) {
    if (table.drives_.size() >= kMaxDrives) break;
    Drive drive;
    drive.mount = *mount;
    drive.letter = mount->mountPoint == "/" ? 'C' : 0;
    if (drive.letter == 0) {
      if (next > 'Z') continue;
      drive.letter = next++;
    }
    drive.kind = KindOf(*mount, probes);
    // A network drive is left alone: a server that does not answer must not
    // hold up the window.
    if (drive.kind != DriveKind::kNetwork && probes.inspect) probes.inspect(drive);
    table.drives_.push_back(std::move(drive));
  }
  std::sort(table.drives_.begin(), table.drives_.end(),
            [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
  return table;
}

DriveTable DriveTable::Read() {
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  return FromMounts(ParseMountInfo(text.str()), SystemProbes());
}

const Drive* DriveTable::Find(char letter) const noexcept {
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (const Drive& drive : drives_)
    if (drive.letter == upper) return &drive;
  return nullptr;
}

char DriveTable::LetterOf(const char* path) const noexcept {
  struct stat st {};
  if (::stat(path, &st) != 0) return 0;
  for (const Drive& drive : drives_)
    if (drive.mount.device == st.st_dev) return drive.letter;
  return 0;
}

UniqueFd DriveTable::OpenRoot(char letter) const {
  const Drive* drive = Find(letter);
  if (drive == nullptr) return {};
  UniqueFd fd = OpenDirectoryAt(AT_FDCWD, drive->mount.mountPoint.c_str());
  if (!fd) return {};
  // Whatever sits at the mount point now must be the very mount we listed.
  const std::optional<FileIdentity> id = IdentifyFd(fd.Get());
  if (!id || id->device != drive->mount.device) return {};
  if (id->mountId != 0 && id->mountId != drive->mount.mountId) return {};
  // Numbers can be reused by a later mount: its root is another object.
  if (drive->root && !id->SameObject(*drive->root)) return {};
  return fd;
}

DiskSpace DriveTable::QueryDiskSpace(int driveNumber) const {
  UniqueFd fd;
  if (driveNumber == 0) {
    fd.Reset(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  } else if (driveNumber >= 1 && driveNumber <= 26) {
    fd = OpenRoot(static_cast<char>('A' + driveNumber - 1));
  }
  struct statvfs vfs {};
  if (!fd || ::fstatvfs(fd.Get(), &vfs) != 0) return {};
  return {static_cast<std::int64_t>(vfs.f_blocks * vfs.f_frsize),
          static_cast<std::int64_t>(vfs.f_bavail * vfs.f_frsize)};
}

}  // namespace pelorin

/*
 * Builds the table of drive letters and answers questions about the drives in it. Read() finds
 * letters and types on the calling thread, then leaves the slower queries to background calls that
 * share one deadline. QueryDiskSpace() puts a bound on its own call, while OpenRoot() opens on the
 * calling thread and waits as long as the drive makes it.
 */
#include "drive_table.h"

#include <windows.h>

#include <cerrno>

#include <array>
#include <chrono>
#include <string>
#include <utility>

#include "bounded_call.h"
#include "disk_space.h"
#include "wide_path.h"

namespace pelorin {

namespace {

// The final backslash matters: "C:" alone means the current directory on that drive, not its root.
std::wstring RootOf(char letter) { return std::wstring{static_cast<wchar_t>(letter), L':', L'\\'}; }

DriveKind KindOf(UINT type) noexcept {
  switch (type) {
    case DRIVE_REMOVABLE:
      return DriveKind::kRemovable;
    case DRIVE_REMOTE:
      return DriveKind::kNetwork;
    case DRIVE_CDROM:
      return DriveKind::kCdRom;
    case DRIVE_RAMDISK:
      return DriveKind::kRamDisk;
    // Read() drops unknown types and letters without a root before it calls this, which leaves
    // fixed drives for the default.
    default:
      return DriveKind::kFixed;
  }
}

// What may wait on the drive (a share whose server is gone, a drive with
// no medium): the label, and for a share the name it is connected to.
struct Inspection {
  std::string label;
  std::string source;
};

// The two queries are independent: one that fails leaves its string empty and the other still
// counts.
Inspection Inspect(char letter, bool network) {
  Inspection found;
  std::array<wchar_t, MAX_PATH + 1> label{};
  if (::GetVolumeInformationW(RootOf(letter).c_str(), label.data(), static_cast<DWORD>(label.size()), nullptr, nullptr,
                              nullptr, nullptr, 0)) {
    found.label = NarrowName(label.data());
  }
  if (network) {
    // This call wants the bare device name, "Z:", where the one above wants the root, "Z:\".
    const std::wstring device{static_cast<wchar_t>(letter), L':'};
    std::array<wchar_t, 1024> remote{};
    DWORD length = static_cast<DWORD>(remote.size());
    if (::WNetGetConnectionW(device.c_str(), remote.data(), &length) == NO_ERROR)
      found.source = NarrowName(remote.data());
  }
  return found;
}

UniqueFd OpenDriveRoot(char letter) { return OpenForScan(LongPath(RootOf(letter)), true); }

}  // namespace

// The system's own letters. Labels and share names are asked for every
// drive at once, each within the bound: a drive that does not answer shows
// without them.
DriveTable DriveTable::Read(const DriveTable* /*previous*/) {
  DriveTable table;
  const DWORD present = ::GetLogicalDrives();
  std::vector<BackgroundCall<Inspection>> inspections;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    // Bit 0 is A, so C is tested with 1 << 2 = 4.
    if ((present & (DWORD{1} << (letter - 'A'))) == 0) continue;
    const UINT type = ::GetDriveTypeW(RootOf(letter).c_str());
    if (type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR) continue;
    Drive drive;
    drive.letter = letter;
    drive.kind = KindOf(type);
    drive.mount.mountPoint = std::string{letter, ':', '\\'};
    table.drives_.push_back(std::move(drive));
    const bool network = type == DRIVE_REMOTE;
    // Added in step with drives_, so that index i below means the same drive in both. The captures
    // are by value because the call may still run when this iteration's variables are gone.
    inspections.emplace_back([letter, network] { return Inspect(letter, network); });
  }
  // One moment for all of them: five silent drives cost one bound together, not five.
  const auto deadline = std::chrono::steady_clock::now() + kDriveAnswerBound;
  for (std::size_t i = 0; i < inspections.size(); ++i) {
    if (const std::optional<Inspection> found = inspections[i].WaitUntil(deadline)) {
      table.drives_[i].label = found->label;
      table.drives_[i].mount.source = found->source;
    }
  }
  return table;
}

char DriveTable::LetterOf(const std::string& path) const {
  const std::wstring full = DirectoryLongPath(path);  // "\\?\C:\..."
  // The letter and colon follow the four characters of the prefix, at 4 and 5. A path that begins
  // "\\?\UNC\" has N at 5 and gives 0, as does an empty one.
  if (full.size() < 6 || full[5] != L':') return 0;
  const Drive* drive = Find(static_cast<char>(full[4]));
  return drive != nullptr ? drive->letter : 0;
}

UniqueFd DriveTable::OpenRoot(char letter) const {
  const Drive* drive = Find(letter);
  if (drive == nullptr) {
    errno = ENOENT;
    return {};
  }
  return OpenDriveRoot(drive->letter);
}

DiskSpace DriveTable::QueryDiskSpace(char letter) const {
  // Letter 0 is let through without a lookup: it asks about the volume of the current directory.
  if (letter != 0 && Find(letter) == nullptr) return {};
  // The root is opened inside the bounded call because opening can wait on the drive as much as
  // the query does.
  return CallWithin(kDriveAnswerBound,
                    [letter] {
                      const UniqueFd fd =
                          letter != 0 ? OpenDriveRoot(letter) : UniqueFd(OpenForScan(DirectoryLongPath("."), true));
                      return DiskSpaceOf(fd.Get());
                    })
      .value_or(DiskSpace{});
}

}  // namespace pelorin

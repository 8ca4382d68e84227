#include "drive_folder.h"

namespace pelorin {

namespace {

bool IsRoot(std::string_view folder) noexcept {
  return folder.size() == 1 || (folder.size() == 3 && folder[1] == ':');  // "/", "C:\"
}

// Without its separators at the end, but for a root's own: "C:" is the
// current folder of that drive, not its root.
std::string_view Trimmed(std::string_view folder) noexcept {
  while (!IsRoot(folder) && (folder.back() == '/' || folder.back() == '\\')) folder.remove_suffix(1);
  return folder;
}

}  // namespace

std::string DriveFolder(const Drive& drive) { return drive.mount.mountPoint; }

char DriveNamedBy(const std::vector<Drive>& drives, std::string_view folder) noexcept {
  if (folder.empty()) return 0;
  const std::string_view named = Trimmed(folder);
  for (const Drive& drive : drives)
    if (Trimmed(drive.mount.mountPoint) == named) return drive.letter;
  return 0;
}

}  // namespace pelorin

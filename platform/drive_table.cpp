/*
 * Searches the drives linearly, by letter or by mount id.
 */
#include "drive_table.h"

#include <algorithm>
#include <cctype>

namespace pelorin {

const Drive* DriveTable::Find(char letter) const noexcept {
  // The inner cast keeps toupper defined for negative chars; 'd' finds D.
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (const Drive& drive : drives_)
    if (drive.letter == upper) return &drive;
  return nullptr;
}

char DriveTable::LetterOfMount(std::uint64_t mountId) const noexcept {
  // Id 0 matches no drive, even one that lists it.
  if (mountId == 0) return 0;
  for (const Drive& drive : drives_)
    if (std::find(drive.mountIds.begin(), drive.mountIds.end(), mountId) != drive.mountIds.end()) return drive.letter;
  return 0;
}

}  // namespace pelorin

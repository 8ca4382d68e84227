#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "drive_table.h"

namespace pelorin {

// The folder a drive picked in a window stands for, to be checked, listed
// or compared as any folder typed: where it is mounted, its root ("C:\")
// on Windows.
[[nodiscard]] std::string DriveFolder(const Drive& drive);

// The letter of the drive whose folder `folder` names, as it is written
// (a separator at its end or not): no drive is asked, so a window can
// tell it on its own thread. 0 where none is named so.
[[nodiscard]] char DriveNamedBy(const std::vector<Drive>& drives, std::string_view folder) noexcept;

}  // namespace pelorin

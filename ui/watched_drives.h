#pragma once

#include <utility>

#include "drive_table.h"
#include "mount_watch.h"

namespace pelorin {

// The drive table a window starts from, and the watch that tells it of
// every change since.
struct WatchedDrives {
  MountWatch watch;
  DriveTable table;
};

// Opens the watch, then reads the table with `read`: a mount that arrives
// while the table is read, or just after, is told by the watch, where
// a watch opened after the read would miss it until the next change.
template <typename Read>
WatchedDrives WatchDrives(Read read) {
  MountWatch watch;
  DriveTable table = read();
  return {std::move(watch), std::move(table)};
}

inline WatchedDrives WatchDrives() {
  return WatchDrives([] { return DriveTable::Read(); });
}

}  // namespace pelorin

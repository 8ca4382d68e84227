// The watch the window's drive picker follows the mount table by.
#include "mount_watch.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "drive_table.h"
#include "temp_tree.h"
#include "watched_drives.h"

namespace pelorin {
namespace {

// Whether the watch tells of a change, asked as an event loop asks it once
// woken: a poll that does not wait.
bool Changed(const MountWatch& watch) {
  pollfd entry{watch.ChangeDescriptor(), POLLPRI, 0};
  return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLPRI) != 0;
}

TEST(MountWatch, TellsEachMountAndUnmountOnce) {
  const bool canMount = test::CanMount();  // its probe mounts: before the watch opens
  const MountWatch watch;
  ASSERT_TRUE(watch);
  EXPECT_FALSE(Changed(watch)) << "opening the watch is no change";
  if (!canMount) GTEST_SKIP() << "needs root and permission to mount tmpfs";

  const test::TempTree tree;
  {
    const test::ScopedMount mounted("pelorin-watch", tree.Root().string(), "tmpfs", "size=1m");
    ASSERT_TRUE(mounted.Mounted());
    EXPECT_TRUE(Changed(watch)) << "the mount";
    EXPECT_FALSE(Changed(watch)) << "the poll took the change";
  }
  EXPECT_TRUE(Changed(watch)) << "the unmount";
  EXPECT_FALSE(Changed(watch));
}

// The drives a window starts from: a mount in the moment after the table
// was read is not in the table, and the watch, opened before the read,
// tells of it.
TEST(WatchDrives, TellsOfAMountJustAfterTheTableWasRead) {
  if (!test::CanMount()) GTEST_SKIP() << "needs root and permission to mount tmpfs";
  const test::TempTree tree;
  std::optional<test::ScopedMount> mounted;
  const WatchedDrives drives = WatchDrives([&] {
    DriveTable table = DriveTable::Read();
    mounted.emplace("pelorin-watch", tree.Root().string(), "tmpfs", "size=1m");
    return table;
  });
  ASSERT_TRUE(mounted && mounted->Mounted());
  ASSERT_TRUE(drives.watch);
  const auto& listed = drives.table.Drives();
  EXPECT_TRUE(std::none_of(listed.begin(), listed.end(),
                           [&](const Drive& drive) { return drive.mount.mountPoint == tree.Root().string(); }));
  EXPECT_FALSE(listed.empty());
  EXPECT_TRUE(Changed(drives.watch)) << "the mount after the read";
  EXPECT_FALSE(Changed(drives.watch));
}

}  // namespace
}  // namespace pelorin

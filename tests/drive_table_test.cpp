#include "drive_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <fstream>

#include "temp_tree.h"

namespace pelorin {
namespace {

using test::ScopedMount;
using test::TempTree;

const char* const kSample =
    "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
    "23 28 0:22 / /sys rw,relatime - sysfs sysfs rw\n"
    "24 28 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw\n"
    "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "29 28 0:26 / /run rw - tmpfs tmpfs rw\n"
    "30 29 8:17 / /run/media/ana/My\\040Stick rw,nosuid shared:5 - vfat /dev/sdb1 rw\n"
    "31 28 254:0 /srv/data /data rw - ext4 /dev/vda rw\n"
    "32 28 0:40 / /mnt/share rw - nfs4 server:/export rw\n"
    "33 28 0:41 / /mnt/win rw - cifs //server/share rw\n"
    "34 28 0:42 / /tmp rw - tmpfs tmpfs rw\n"
    "35 28 11:0 / /media/cdrom ro - iso9660 /dev/sr0 ro\n"
    "36 28 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
    "37 28 0:43 / /home/ana/Tab\\011and\\134slash rw - ext4 /dev/sdc1 rw\n"
    "38 23 0:44 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
    "39 28 0:45 / /mnt/auto rw - autofs systemd-1 rw\n"
    "40 28 8:33 / /mnt/over rw - ext4 /dev/sdc2 rw\n"
    "41 28 8:34 / /mnt/over rw - xfs /dev/sdc3 rw\n"
    "malformed line\n";

DriveTable::Probes FakeProbes() {
  DriveTable::Probes probes;
  probes.inspect = [](Drive& drive) {
    if (drive.mount.source == "/dev/vda") drive.label = "Sistema";
  };
  probes.removable = [](std::uint64_t device) { return major(device) == 8 && minor(device) == 17; };
  return probes;
}

TEST(MountInfo, ParsesFieldsAndUndoesEscapes) {
  const std::vector<MountEntry> mounts = ParseMountInfo(kSample);
  ASSERT_EQ(mounts.size(), 20u - 3u);  // every well-formed line
  EXPECT_EQ(mounts[3].mountPoint, "/");
  EXPECT_EQ(mounts[3].device, makedev(254, 0));
  EXPECT_EQ(mounts[3].fsType, "ext4");
  EXPECT_EQ(mounts[3].source, "/dev/vda");
  EXPECT_EQ(mounts[3].mountId, 28u);
  EXPECT_EQ(mounts[5].mountPoint, "/run/media/ana/My Stick");
  EXPECT_EQ(mounts[6].root, "/srv/data");
  EXPECT_EQ(mounts[12].mountPoint, "/home/ana/Tab\tand\\slash");
  EXPECT_EQ(UnescapeMountField("a\\040b\\"), "a b\\");
}

TEST(DriveTable, GivesLettersKindsAndLabelsFromTheMountTable) {
  const DriveTable table = DriveTable::FromMounts(ParseMountInfo(kSample), FakeProbes());
  struct Row {
    char letter;
    const char* mountPoint;
    DriveKind kind;
    const char* label;
  };
  // /data is the root file system again (listed once); /run, /proc, /sys,
  // /dev, squashfs, autofs and cgroup are not drives; the first /mnt/over is
  // covered by the second.
  const Row expected[] = {
      {'C', "/", DriveKind::kFixed, "Sistema"},
      {'D', "/run/media/ana/My Stick", DriveKind::kRemovable, ""},
      {'E', "/mnt/share", DriveKind::kNetwork, ""},
      {'F', "/mnt/win", DriveKind::kNetwork, ""},
      {'G', "/tmp", DriveKind::kRamDisk, ""},
      {'H', "/media/cdrom", DriveKind::kCdRom, ""},
      {'I', "/home/ana/Tab\tand\\slash", DriveKind::kFixed, ""},
      {'J', "/mnt/over", DriveKind::kFixed, ""},
  };
  ASSERT_EQ(table.Drives().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const Drive& drive = table.Drives()[i];
    EXPECT_EQ(drive.letter, expected[i].letter) << i;
    EXPECT_EQ(drive.mount.mountPoint, expected[i].mountPoint) << i;
    EXPECT_EQ(drive.kind, expected[i].kind) << i;
    EXPECT_EQ(drive.label, expected[i].label) << i;
  }
  EXPECT_EQ(table.Find('j')->mount.fsType, "xfs");
  EXPECT_EQ(table.Find('c'), table.Find('C'));
  EXPECT_EQ(table.Find('K'), nullptr);
  EXPECT_EQ(table.Find(0), nullptr);
}

TEST(DriveTable, BindMountOfASubdirectoryYieldsToTheWholeFileSystem) {
  const char* text =
      "40 1 8:1 /sub /first rw - ext4 /dev/sda1 rw\n"
      "41 1 8:1 / /second rw - ext4 /dev/sda1 rw\n";
  const DriveTable table = DriveTable::FromMounts(ParseMountInfo(text), FakeProbes());
  ASSERT_EQ(table.Drives().size(), 1u);
  EXPECT_EQ(table.Drives()[0].letter, 'D');  // no "/" here: C stays free
  EXPECT_EQ(table.Drives()[0].mount.mountPoint, "/second");
}

TEST(DriveTable, StopsAtTwentyFourDrives) {
  std::string text = "1 0 8:0 / / rw - ext4 /dev/sda rw\n";
  for (int i = 1; i <= 30; ++i)
    text +=
        std::to_string(100 + i) + " 1 9:" + std::to_string(i) + " / /m" + std::to_string(i) + " rw - ext4 /dev/x rw\n";
  const DriveTable table = DriveTable::FromMounts(ParseMountInfo(text), FakeProbes());
  ASSERT_EQ(table.Drives().size(), 24u);
  EXPECT_EQ(table.Drives().front().letter, 'C');
  EXPECT_EQ(table.Drives().back().letter, 'Z');
  EXPECT_EQ(table.Drives().back().mount.mountPoint, "/m23");
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

TEST(DriveTable, RealTmpfsAndLabelledExt4ImageOpenOnlyWhileTheSameMountIsThere) {
  if (!test::CanMount()) GTEST_SKIP() << "needs root and permission to mount";
  TempTree tree;
  tree.Dir("ram");
  tree.Dir("disk");
  const std::string image = tree.Path("disk.img").string();
  ASSERT_EQ(Shell("truncate -s 8M '" + image + "' && mkfs.ext4 -q -F -L 'Backup Disk' '" + image + "' >/dev/null 2>&1"),
            0);
  ScopedMount ram("pelorin-ram", tree.Path("ram").string(), "tmpfs", "size=1m");
  ASSERT_TRUE(ram.Mounted());
  // The loop device is released when the file system is unmounted.
  ASSERT_EQ(Shell("mount -o loop '" + image + "' '" + tree.Path("disk").string() + "'"), 0);
  ScopedMount disk(tree.Path("disk").string());

  const DriveTable table = DriveTable::Read();
  const Drive* ramDrive = nullptr;
  const Drive* diskDrive = nullptr;
  for (const Drive& drive : table.Drives()) {
    if (drive.mount.mountPoint == tree.Path("ram").string()) ramDrive = &drive;
    if (drive.mount.mountPoint == tree.Path("disk").string()) diskDrive = &drive;
  }
  ASSERT_NE(ramDrive, nullptr);
  ASSERT_NE(diskDrive, nullptr);
  EXPECT_EQ(ramDrive->kind, DriveKind::kRamDisk);
  EXPECT_EQ(diskDrive->label, "Backup Disk");
  EXPECT_EQ(table.LetterOf(tree.Path("ram").c_str()), ramDrive->letter);
  EXPECT_TRUE(table.OpenRoot(ramDrive->letter));
  const DiskSpace space = table.QueryDiskSpace(ramDrive->letter - 'A' + 1);
  EXPECT_EQ(space.total, 1 << 20);
  EXPECT_GT(space.freeToUser, 0);
  EXPECT_GE(table.QueryDiskSpace(0).total, 0);
  EXPECT_EQ(table.QueryDiskSpace(27).total, -1);

  // Gone, and then something else in its place: the letter opens nothing.
  ram.Unmount();
  EXPECT_FALSE(table.OpenRoot(ramDrive->letter));
  EXPECT_EQ(table.QueryDiskSpace(ramDrive->letter - 'A' + 1).total, -1);
  ScopedMount other("pelorin-other", tree.Path("ram").string(), "tmpfs", "size=1m");
  ASSERT_TRUE(other.Mounted());
  EXPECT_FALSE(table.OpenRoot(ramDrive->letter));
  EXPECT_TRUE(table.OpenRoot(diskDrive->letter));
}

}  // namespace
}  // namespace pelorin

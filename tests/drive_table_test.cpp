#include "drive_table.h"
#include "mount_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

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

// Mount id of the "/" line above.
constexpr std::uint64_t kSampleRootId = 28;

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

// Only space, tab, newline and backslash are escaped; fields are split on
// single spaces, so every other byte is part of the name it stands in.
TEST(MountInfo, SplitsOnSingleSpacesAndKeepsEveryOtherByte) {
  const char* const text =
      "50 28 8:1 / /mnt/car\rriage rw - ext4 /dev/sdd1 rw\n"
      "51 28 8:2 / /mnt/v\vtab\fform rw shared:3 master:1 - xfs /dev/sdd2 rw\n"
      "52 28 8:3 / - rw - vfat /dev/sdd3 rw\n"
      "53 28 8:4 / /mnt/not\\134101octal rw - ext4 /dev/sdd4 rw\n"
      "54 28 8:5 /\xc3\xa9t\xc3\xa9 /mnt/proc\x01 proc rw - ext4 /dev/sdd5 rw\n"
      "55 28 0:9 / /mnt/empty rw - ext4  rw\n";
  const std::vector<MountEntry> mounts = ParseMountInfo(text);
  ASSERT_EQ(mounts.size(), 6u);
  EXPECT_EQ(mounts[0].mountPoint, "/mnt/car\rriage");
  EXPECT_EQ(mounts[1].mountPoint, "/mnt/v\vtab\fform");
  EXPECT_EQ(mounts[1].fsType, "xfs");
  EXPECT_EQ(mounts[2].mountPoint, "-");
  EXPECT_EQ(mounts[2].fsType, "vfat");
  EXPECT_EQ(mounts[3].mountPoint, "/mnt/not\\101octal");
  EXPECT_EQ(mounts[4].root, "/\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(mounts[4].mountPoint, "/mnt/proc\x01");
  EXPECT_EQ(mounts[4].fsType, "ext4");
  EXPECT_EQ(mounts[5].source, "");
  // None of them is taken for a pseudo file system and hidden.
  const DriveTable table = DriveTable::FromMounts(mounts, {}, 0);
  EXPECT_EQ(table.Drives().size(), 6u);
}

TEST(DriveTable, GivesLettersKindsAndLabelsFromTheMountTable) {
  const DriveTable table = DriveTable::FromMounts(ParseMountInfo(kSample), FakeProbes(), kSampleRootId);
  struct Row {
    char letter;
    const char* mountPoint;
    DriveKind kind;
    const char* label;
  };
  // /data is another tree of the root file system, so a drive of its own;
  // /run, /proc, /sys, /dev, squashfs, autofs and cgroup are not drives; the
  // first /mnt/over is covered by the second.
  const Row expected[] = {
      {'C', "/", DriveKind::kFixed, "Sistema"},     {'D', "/run/media/ana/My Stick", DriveKind::kRemovable, ""},
      {'E', "/data", DriveKind::kFixed, "Sistema"}, {'F', "/mnt/share", DriveKind::kNetwork, ""},
      {'G', "/mnt/win", DriveKind::kNetwork, ""},   {'H', "/tmp", DriveKind::kRamDisk, ""},
      {'I', "/media/cdrom", DriveKind::kCdRom, ""}, {'J', "/home/ana/Tab\tand\\slash", DriveKind::kFixed, ""},
      {'K', "/mnt/over", DriveKind::kFixed, ""},
  };
  ASSERT_EQ(table.Drives().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const Drive& drive = table.Drives()[i];
    EXPECT_EQ(drive.letter, expected[i].letter) << i;
    EXPECT_EQ(drive.mount.mountPoint, expected[i].mountPoint) << i;
    EXPECT_EQ(drive.kind, expected[i].kind) << i;
    EXPECT_EQ(drive.label, expected[i].label) << i;
  }
  EXPECT_EQ(table.Find('k')->mount.fsType, "xfs");
  EXPECT_EQ(table.Find('c'), table.Find('C'));
  EXPECT_EQ(table.Find('L'), nullptr);
  EXPECT_EQ(table.Find(0), nullptr);
}

// btrfs as Fedora mounts it: subvolumes of one device, each at its own
// place, and a bind mount of one of them.
TEST(DriveTable, ADriveIsOneTreeOfAFileSystemWhereverItIsMounted) {
  const char* text =
      "60 1 0:47 /@ / rw - btrfs /dev/vda2 rw,subvol=/@\n"
      "61 60 0:47 /@home /home rw - btrfs /dev/vda2 rw,subvol=/@home\n"
      "62 60 0:47 /@home /srv/home-again rw - btrfs /dev/vda2 rw,subvol=/@home\n"
      "63 60 0:47 /@home/ana /ana rw - btrfs /dev/vda2 rw,subvol=/@home\n"
      "64 60 0:47 /@ /mnt/root-again rw - btrfs /dev/vda2 rw,subvol=/@\n";
  const DriveTable table = DriveTable::FromMounts(ParseMountInfo(text), FakeProbes(), 60);
  ASSERT_EQ(table.Drives().size(), 3u);
  EXPECT_EQ(table.Find('C')->mount.mountPoint, "/");
  EXPECT_EQ(table.Find('D')->mount.mountPoint, "/home");
  EXPECT_EQ(table.Find('E')->mount.mountPoint, "/ana");
  // A place on any mount of a tree lies on that tree's drive.
  EXPECT_EQ(table.LetterOfMount(60), 'C');
  EXPECT_EQ(table.LetterOfMount(64), 'C');
  EXPECT_EQ(table.LetterOfMount(61), 'D');
  EXPECT_EQ(table.LetterOfMount(62), 'D');
  EXPECT_EQ(table.LetterOfMount(63), 'E');
  EXPECT_EQ(table.LetterOfMount(99), 0);
  EXPECT_EQ(table.LetterOfMount(0), 0);
}

// Inside a chroot "/" is no mount point and its mount is not listed: C is
// still the mount that holds "/".
TEST(DriveTable, CIsTheMountHoldingTheRootEvenWhereTheRootIsNoMountPoint) {
  const char* text =
      "70 1 8:1 /srv/jail/proc /proc rw - proc proc rw\n"
      "71 1 8:2 / /data rw - ext4 /dev/sdb1 rw\n";
  const DriveTable table = DriveTable::FromMounts(ParseMountInfo(text), FakeProbes(), 69);
  ASSERT_EQ(table.Drives().size(), 2u);
  EXPECT_EQ(table.Find('C')->mount.mountPoint, "/");
  EXPECT_EQ(table.LetterOfMount(69), 'C');
  EXPECT_EQ(table.Find('D')->mount.mountPoint, "/data");
  // Without a mount id for "/" (an old kernel), C is the mount at "/".
  const DriveTable old = DriveTable::FromMounts(ParseMountInfo(text), FakeProbes(), 0);
  ASSERT_EQ(old.Drives().size(), 1u);
  EXPECT_EQ(old.Drives()[0].letter, 'D');
}

// A drive that does not answer leaves its label unknown, and the table is
// ready within the bound rather than when the drive wakes up.
TEST(DriveTable, ADriveThatDoesNotAnswerIsLeftUnknownWithinTheBound) {
  DriveTable::Probes probes = FakeProbes();
  probes.inspect = [](Drive& drive) {
    if (drive.mount.mountPoint == "/mnt/share") std::this_thread::sleep_for(std::chrono::seconds(6));
    drive.label = "answered";
  };
  const auto start = std::chrono::steady_clock::now();
  const DriveTable table = DriveTable::FromMounts(ParseMountInfo(kSample), probes, kSampleRootId);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  for (const Drive& drive : table.Drives())
    EXPECT_EQ(drive.label, drive.mount.mountPoint == "/mnt/share" ? "" : "answered") << drive.mount.mountPoint;
}

// FUSE file systems that reach a network are network drives (their server
// may stop answering); local ones are fixed disks.
TEST(DriveTable, FuseFileSystemsThatReachANetworkAreNetworkDrives) {
  const char* text =
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "20 1 0:50 / /mnt/ssh rw - fuse.sshfs ana@server:/home rw\n"
      "21 1 0:51 / /mnt/cloud rw - fuse.rclone remote: rw\n"
      "22 1 0:52 / /mnt/bucket rw - fuse.s3fs s3fs rw\n"
      "23 1 0:53 / /mnt/windows rw - fuseblk /dev/sdb1 rw\n"
      "24 1 0:54 / /mnt/ntfs rw - fuse.ntfs-3g /dev/sdb2 rw\n";
  const DriveTable table = DriveTable::FromMounts(ParseMountInfo(text), {}, 1);
  const std::pair<char, DriveKind> expected[] = {{'D', DriveKind::kNetwork},
                                                 {'E', DriveKind::kNetwork},
                                                 {'F', DriveKind::kNetwork},
                                                 {'G', DriveKind::kFixed},
                                                 {'H', DriveKind::kFixed}};
  for (const auto& [letter, kind] : expected) {
    ASSERT_NE(table.Find(letter), nullptr) << letter;
    EXPECT_EQ(table.Find(letter)->kind, kind) << table.Find(letter)->mount.fsType;
  }
}

// Letters never move: a drive keeps its letter while it stays mounted, a
// new one takes the first letter free, an unmounted one frees its letter.
TEST(DriveTable, ReadAgainKeepsTheLettersOfDrivesStillMounted) {
  const char* before =
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "10 1 8:17 / /mnt/a rw - ext4 /dev/sdb1 rw\n"
      "11 1 8:33 / /mnt/b rw - ext4 /dev/sdc1 rw\n"
      "12 1 8:49 / /mnt/c rw - ext4 /dev/sdd1 rw\n";
  const DriveTable first = DriveTable::FromMounts(ParseMountInfo(before), FakeProbes(), 1);
  ASSERT_EQ(first.Find('E')->mount.mountPoint, "/mnt/b");
  // /mnt/b unmounted; /mnt/new mounted before /mnt/a in the table (a mount
  // order the letters must not follow); /mnt/c unmounted and mounted again.
  const char* after =
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "13 1 8:65 / /mnt/new rw - ext4 /dev/sde1 rw\n"
      "10 1 8:17 / /mnt/a rw - ext4 /dev/sdb1 rw\n"
      "14 1 8:49 / /mnt/c rw - ext4 /dev/sdd1 rw\n"
      "15 1 8:81 / /mnt/newer rw - ext4 /dev/sdf1 rw\n";
  const DriveTable second = DriveTable::FromMounts(ParseMountInfo(after), FakeProbes(), 1, &first);
  struct Row {
    char letter;
    const char* mountPoint;
  };
  // New drives fill the freed letters in mount-table order: the mount
  // again of /mnt/c is a new drive too.
  const Row expected[] = {{'C', "/"}, {'D', "/mnt/a"}, {'E', "/mnt/new"}, {'F', "/mnt/c"}, {'G', "/mnt/newer"}};
  ASSERT_EQ(second.Drives().size(), std::size(expected));
  for (const Row& row : expected) {
    ASSERT_NE(second.Find(row.letter), nullptr) << row.letter;
    EXPECT_EQ(second.Find(row.letter)->mount.mountPoint, row.mountPoint) << row.letter;
  }
}

TEST(DriveTable, StopsAtTwentyFourDrives) {
  std::string text = "1 0 8:0 / / rw - ext4 /dev/sda rw\n";
  for (int i = 1; i <= 30; ++i)
    text +=
        std::to_string(100 + i) + " 1 9:" + std::to_string(i) + " / /m" + std::to_string(i) + " rw - ext4 /dev/x rw\n";
  const DriveTable table = DriveTable::FromMounts(ParseMountInfo(text), FakeProbes(), 1);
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
  EXPECT_EQ(table.LetterOf(tree.Path("ram")), ramDrive->letter);
  EXPECT_TRUE(table.OpenRoot(ramDrive->letter));
  const DiskSpace space = table.QueryDiskSpace(ramDrive->letter);
  EXPECT_EQ(space.total, 1 << 20);
  EXPECT_GT(space.freeToUser, 0);
  EXPECT_GE(table.QueryDiskSpace(0).total, 0);
  EXPECT_EQ(table.QueryDiskSpace('!').total, -1);

  // Gone, and then something else in its place: the letter opens nothing.
  ram.Unmount();
  EXPECT_FALSE(table.OpenRoot(ramDrive->letter));
  EXPECT_EQ(table.QueryDiskSpace(ramDrive->letter).total, -1);
  ScopedMount other("pelorin-other", tree.Path("ram").string(), "tmpfs", "size=1m");
  ASSERT_TRUE(other.Mounted());
  EXPECT_FALSE(table.OpenRoot(ramDrive->letter));
  EXPECT_TRUE(table.OpenRoot(diskDrive->letter));
}

}  // namespace
}  // namespace pelorin

// How a drive's storage is told, on sysfs trees laid out as the kernel lays
// them out, and on a real loop device.
#include "block_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "device_kind.h"
#include "temp_tree.h"
#include "unique_fd.h"

namespace pelorin {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

// A sysfs of our own: devices under devices/, dev/block/M:m links to them.
class FakeSysfs {
 public:
  fs::path Disk(const std::string& name, const char* rotational, const char* driver = nullptr) {
    fs::path disk = tree_.Path("devices/" + name);
    fs::create_directories(disk / "queue");
    std::ofstream(disk / "queue" / "rotational") << rotational << "\n";
    if (driver != nullptr) {
      fs::create_directories(tree_.Path(std::string("bus/drivers/") + driver));
      fs::create_directories(disk / "device");
      fs::create_directory_symlink(tree_.Path(std::string("bus/drivers/") + driver), disk / "device" / "driver");
    }
    return disk;
  }
  fs::path Partition(const fs::path& disk, const std::string& name) {
    fs::path partition = disk / name;
    fs::create_directories(partition);
    std::ofstream(partition / "partition") << "1\n";
    return partition;
  }
  // A device-mapper or md device over `slaves`.
  fs::path Stacked(const std::string& name, const std::vector<fs::path>& slaves) {
    fs::path device = tree_.Path("devices/virtual/" + name);
    fs::create_directories(device / "slaves");
    for (const fs::path& slave : slaves) fs::create_directory_symlink(slave, device / "slaves" / slave.filename());
    return device;
  }
  fs::path Loop(const std::string& name, const fs::path& backingFile) {
    fs::path device = tree_.Path("devices/virtual/" + name);
    fs::create_directories(device / "loop");
    std::ofstream(device / "loop" / "backing_file") << backingFile.string() << "\n";
    return device;
  }
  void Number(unsigned major, unsigned minor, const fs::path& device) {
    fs::create_directories(tree_.Path("dev/block"));
    fs::create_directory_symlink(device,
                                 tree_.Path("dev/block/" + std::to_string(major) + ":" + std::to_string(minor)));
  }
  [[nodiscard]] const fs::path& Root() const { return tree_.Root(); }

 private:
  TempTree tree_;
};

TEST(DeviceKind, FollowsPartitionsStackedDevicesAndVirtualDisks) {
  FakeSysfs sysfs;
  const fs::path spinning = sysfs.Disk("sda", "1");
  const fs::path solid = sysfs.Disk("nvme0n1", "0");
  const fs::path virtio = sysfs.Disk("vda", "1", "virtio_blk");
  sysfs.Number(8, 0, spinning);
  sysfs.Number(8, 1, sysfs.Partition(spinning, "sda1"));
  sysfs.Number(259, 1, sysfs.Partition(solid, "nvme0n1p1"));
  sysfs.Number(254, 1, sysfs.Partition(virtio, "vda1"));
  sysfs.Number(253, 0, sysfs.Stacked("dm-0", {spinning / "sda1", solid}));
  sysfs.Number(253, 1, sysfs.Stacked("dm-1", {solid}));
  sysfs.Number(9, 0, sysfs.Stacked("md0", {sysfs.Stacked("dm-2", {solid}), solid}));
  sysfs.Number(253, 3, sysfs.Stacked("dm-3", {virtio, solid}));

  const struct {
    unsigned major, minor;
    DeviceKind kind;
  } cases[] = {
      {8, 0, DeviceKind::kRotational},                                     // a disk
      {8, 1, DeviceKind::kRotational},                                     // its partition
      {259, 1, DeviceKind::kSolidState},                                   // a partition of a solid-state disk
      {254, 1, DeviceKind::kUnknown},                                      // a virtio disk's flag is no fact
      {253, 0, DeviceKind::kRotational},                                   // a mapping over a spinning disk and another
      {253, 1, DeviceKind::kSolidState}, {9, 0, DeviceKind::kSolidState},  // md over a mapping, two layers down
      {253, 3, DeviceKind::kUnknown},    {7, 7, DeviceKind::kUnknown},     // no such device
  };
  for (const auto& c : cases)
    EXPECT_EQ(BlockDeviceKind(sysfs.Root(), c.major, c.minor), c.kind) << c.major << ":" << c.minor;
}

TEST(DeviceKind, ALoopDeviceIsTheDeviceOfItsBackingFile) {
  // The backing file lies on a real device; the fake sysfs says what that
  // device is, either way.
  const fs::path backing = fs::path("/var/tmp") / ("pelorin-loop-backing-" + std::to_string(::getpid()));
  std::ofstream(backing) << "image";
  struct stat st {};
  ASSERT_EQ(::stat(backing.c_str(), &st), 0);
  if (major(st.st_dev) == 0) {
    fs::remove(backing);
    GTEST_SKIP() << "/var/tmp has no block device number of its own here";
  }
  for (const char* rotational : {"1", "0"}) {
    FakeSysfs layout;
    fs::path disk = layout.Disk("under", rotational);
    layout.Number(major(st.st_dev), minor(st.st_dev), disk);
    layout.Number(7, 3, layout.Loop("loop3", backing));
    EXPECT_EQ(BlockDeviceKind(layout.Root(), 7, 3),
              std::string(rotational) == "1" ? DeviceKind::kRotational : DeviceKind::kSolidState);
  }
  fs::remove(backing);
}

// A real ext4 image on a real loop device: its kind is that of the drive
// the image lies on.
TEST(DeviceKind, ARealLoopMountIsTheKindOfTheDriveBeneath) {
  if (!test::CanMount()) GTEST_SKIP() << "needs root and permission to mount";
  TempTree tree;
  const fs::path image = fs::path("/var/tmp") / ("pelorin-kind-" + std::to_string(::getpid()) + ".img");
  tree.Dir("mnt");
  const std::string make = "truncate -s 64M '" + image.string() + "' && mkfs.ext4 -q -F '" + image.string() +
                           "' && mount -o loop '" + image.string() + "' '" + tree.Path("mnt").string() + "'";
  if (std::system(make.c_str()) != 0) {
    fs::remove(image);
    GTEST_SKIP() << "cannot make and loop-mount an ext4 image here";
  }
  const test::ScopedMount mount(tree.Path("mnt").string());
  const UniqueFd inside(::open(tree.Path("mnt").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const UniqueFd beneath(::open("/var/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(DeviceKindOf(inside.Get()), DeviceKindOf(beneath.Get()));
  fs::remove(image);
}

}  // namespace
}  // namespace pelorin

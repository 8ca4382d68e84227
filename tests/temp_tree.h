#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "random_bytes.h"

namespace pelorin::test {

// A file system with room for long files (btrfs, in an image of its own)
// mounted on an empty directory while it lives; as root only.
class RoomyMount {
 public:
  explicit RoomyMount(const std::filesystem::path& at);
  ~RoomyMount();
  RoomyMount(const RoomyMount&) = delete;
  RoomyMount& operator=(const RoomyMount&) = delete;
  [[nodiscard]] bool Mounted() const { return mounted_; }
  void Unmount();

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

// A file that takes long to read: `size` bytes allocated but never written,
// so it reads as zeros at memory speed and takes no memory or space, yet no
// scan can skip it as it skips a hole. On a RoomyMount.
void MakeLongFile(const std::filesystem::path& path, std::int64_t size);

// Why a test that needs a long file skips itself.
inline constexpr char kNeedsRoomForLongFiles[] = "needs root to mount a file system with room for a long file";

// What a tree's own file system must allow.
enum class Room : unsigned char {
  kAny,           // the directory under /tmp, on whatever that is
  kForLongFiles,  // a file system of its own where LongFile works
  kInMemory,      // on tmpfs where the machine has one (/dev/shm), else as kAny:
                  // for large fixtures whose file system does not matter,
                  // so that making them never waits on a disk
};

// A directory under /tmp that is removed with everything in it.
class TempTree {
 public:
  // With room for long files, a btrfs image of its own is mounted on the
  // directory (as root only: Ready() tells).
  explicit TempTree(Room room = Room::kAny);
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  [[nodiscard]] const std::filesystem::path& Root() const { return root_; }
  [[nodiscard]] std::filesystem::path Path(std::string_view relative) const { return root_ / relative; }

  void Dir(std::string_view relative) const;
  void File(std::string_view relative, std::string_view contents) const;
  void File(std::string_view relative, const std::vector<std::uint8_t>& contents) const;
  // False where the room asked for could not be had.
  [[nodiscard]] bool Ready() const { return ready_; }

  // A file of `size` bytes that reads as zeros and takes no space: a hole,
  // which a scan folds without reading.
  void Sparse(std::string_view relative, std::int64_t size) const;
  // MakeLongFile in a tree with room for long files.
  void LongFile(std::string_view relative, std::int64_t size) const;
  // A chain of directories root/d/d/..., `levels` deep, far past PATH_MAX if
  // need be; `fill` runs in each level (given its descriptor) before the
  // next is made. Removed with the tree.
  void DeepChain(int levels, const std::function<void(int dirFd)>& fill);

 private:
  std::filesystem::path root_;
  std::unique_ptr<RoomyMount> roomy_;  // with room for long files
  bool ready_ = true;
  int chainLevels_ = 0;
};

// The zlib CRC-32 of every regular file under `root`, in readdir order,
// depth-first, staying on one file system, without following symlinks:
// an independent oracle for the walker.
struct Expected {
  std::uint32_t crc = 0;
  std::int64_t bytes = 0;
};
// With `byName`, each directory's entries in the byte order of their names
// instead, directories entered where they sort.
Expected ExpectedScan(const std::filesystem::path& root, bool byName = false);

// Mounts a file system for the length of a test; unmounts it on every path.
class ScopedMount {
 public:
  ScopedMount(const std::string& source, const std::string& target, const char* type, const char* options,
              unsigned long flags = 0);
  // Takes over a mount made by mount(8).
  explicit ScopedMount(std::string target) : target_(std::move(target)), mounted_(true) {}
  ~ScopedMount() { Unmount(); }
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;
  [[nodiscard]] bool Mounted() const { return mounted_; }
  void Unmount();

 private:
  std::string target_;
  bool mounted_ = false;
};

// While alive, this thread (and threads it starts) lose root's power to
// read what file modes forbid, so that "permission denied" can be met.
class ScopedNoDacOverride {
 public:
  ScopedNoDacOverride();
  ~ScopedNoDacOverride();
  ScopedNoDacOverride(const ScopedNoDacOverride&) = delete;
  ScopedNoDacOverride& operator=(const ScopedNoDacOverride&) = delete;

 private:
  std::uint32_t saved_[2] = {0, 0};
  bool changed_ = false;
};

// The file systems a scan meets most, each as a test mounts it.
inline const char* const kFileSystemTypes[] = {"tmpfs", "ext4", "xfs", "btrfs"};

// A file system of the given type (one of kFileSystemTypes) mounted on the
// empty directory `at`, in an image beside it where it needs one; nothing
// where it cannot be had here (not as root, or no tools to make it).
std::unique_ptr<ScopedMount> MountFileSystem(const char* type, const std::filesystem::path& at);

// Runs `test` once for each of kFileSystemTypes, in an empty directory with
// that file system mounted on it; says so and goes on where one cannot be had.
void OnEachFileSystem(const std::function<void(const char* type, const std::filesystem::path& dir)>& test);

// True when running as root and able to mount a tmpfs (tests that mount
// skip themselves otherwise).
bool CanMount();

}  // namespace pelorin::test

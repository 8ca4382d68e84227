#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "random_bytes.h"

namespace pelorin::test {

// A directory under /tmp that is removed with everything in it.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  [[nodiscard]] const std::filesystem::path& Root() const { return root_; }
  [[nodiscard]] std::filesystem::path Path(std::string_view relative) const { return root_ / relative; }

  void Dir(std::string_view relative) const;
  void File(std::string_view relative, std::string_view contents) const;
  void File(std::string_view relative, const std::vector<std::uint8_t>& contents) const;
  // A file of `size` bytes that reads as zeros and takes no space.
  void Sparse(std::string_view relative, std::int64_t size) const;
  // A chain of directories root/d/d/..., `levels` deep, far past PATH_MAX if
  // need be; `fill` runs in each level (given its descriptor) before the
  // next is made. Removed with the tree.
  void DeepChain(int levels, const std::function<void(int dirFd)>& fill);

 private:
  std::filesystem::path root_;
  int chainLevels_ = 0;
};

// The zlib CRC-32 of every regular file under `root`, in readdir order,
// depth-first, staying on one file system, without following symlinks:
// an independent oracle for the walker.
struct Expected {
  std::uint32_t crc = 0;
  std::int64_t bytes = 0;
};
Expected ExpectedScan(const std::filesystem::path& root);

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

// True when running as root and able to mount a tmpfs (tests that mount
// skip themselves otherwise).
bool CanMount();

}  // namespace pelorin::test

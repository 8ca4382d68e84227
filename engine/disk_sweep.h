#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelorin {

// The files located on a disk and not yet read, and the order of a sweep
// across it: from where the last sweep ended on to the end, then round to
// the start. A file is its place, its number in the listing and its size,
// never its bytes.
class DiskSweep {
 public:
  struct Located {
    std::uint64_t place = 0;
    std::uint64_t number = 0;
    std::uint64_t size = 0;
  };

  // Room for `capacity` files, taken now: Add never allocates past it.
  explicit DiskSweep(std::size_t capacity);

  void Add(const Located& file) noexcept;
  [[nodiscard]] bool Empty() const noexcept { return files_.empty(); }
  // The bytes of the files located and not yet read.
  [[nodiscard]] std::uint64_t Bytes() const noexcept { return bytes_; }
  [[nodiscard]] bool Sweeping() const noexcept { return sweeping_; }

  // Puts the files located in the sweep's order and starts it.
  void Start() noexcept;
  // The next file of the sweep listed before `limit`, or nothing: the
  // sweep is over, and Finish makes way for the next.
  [[nodiscard]] const Located* Peek(std::uint64_t limit) noexcept;
  // The file Peek gave is taken: the head is at its place now.
  void Pop() noexcept;
  void Finish() noexcept;

 private:
  std::vector<Located> files_;
  std::uint64_t bytes_ = 0;
  std::uint64_t sweptTo_ = 0;  // where the last file taken lies
  std::size_t next_ = 0;       // in the sweep's order
  bool sweeping_ = false;
};

}  // namespace pelorin

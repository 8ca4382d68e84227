#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "file_reader.h"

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

// Whether the places a file system gives its files tell where they lie on
// the disk: not where it cannot tell, nor where it gives every file one and
// the same place (Wine answers cluster 0 for each; a file system may answer
// the start of its device). Once the first files with data all lie at one
// place, the drive is read as listed; once two places differ, they tell
// until a file's place cannot be told at all. Files without data on the
// device say nothing either way.
class PlaceTally {
 public:
  // Files with data, all at one place, that tell the places mean nothing.
  static constexpr unsigned kSamePlacesToTell = 8;

  // Takes the place of a file just located. False once the places tell
  // nothing, and from then on.
  bool Tells(const DiskPlace& place) noexcept;

 private:
  enum class Verdict : unsigned char { kOpen, kTell, kTellNothing };
  Verdict verdict_ = Verdict::kOpen;
  std::uint64_t first_ = 0;  // the place of the first file with data
  unsigned same_ = 0;        // files with data at that place
};

}  // namespace pelorin

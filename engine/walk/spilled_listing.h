#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "directory_stream.h"

namespace pelorin {

// The unread rest of a listing, packed as kind, name, NUL: what the walk
// keeps of a directory it no longer holds open, or has sorted by name.
class SpilledListing {
 public:
  void Add(const DirectoryEntry& entry);
  // The next entry, valid until the listing changes; false at the end.
  bool Next(DirectoryEntry& entry) noexcept;
  // Puts the unread entries in the byte order of their names.
  void SortByName();

 private:
  struct Place {
    std::uint64_t head = 0;  // the name's first bytes, the first most significant
    std::size_t at = 0;      // where the entry starts in packed_
  };

  std::string packed_;
  std::size_t position_ = 0;
  std::size_t added_ = 0;
  std::vector<Place> order_;  // once sorted: the entries in name order
  std::size_t next_ = 0;
  bool sorted_ = false;
};

}  // namespace pelorin

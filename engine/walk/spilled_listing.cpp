#include "spilled_listing.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace pelorin {

void SpilledListing::Add(const DirectoryEntry& entry) {
  packed_.push_back(static_cast<char>(entry.kind));
  packed_.append(entry.name);
  packed_.push_back('\0');
  ++added_;
}

bool SpilledListing::Next(DirectoryEntry& entry) noexcept {
  std::size_t at = position_;
  if (sorted_) {
    if (next_ >= order_.size()) return false;
    at = order_[next_++].at;
  } else if (at >= packed_.size()) {
    return false;
  }
  entry.kind = static_cast<EntryKind>(packed_[at]);
  entry.name = std::string_view(packed_.c_str() + at + 1);
  if (!sorted_) position_ += entry.name.size() + 2;
  return true;
}

// The entries stay where they are; only where each lies is sorted, by the
// name's first eight bytes as one number first: most comparisons end there,
// without reaching for the names themselves.
void SpilledListing::SortByName() {
  order_.clear();
  order_.reserve(added_);
  for (std::size_t at = position_; at < packed_.size();) {
    const std::string_view name(packed_.c_str() + at + 1);
    Place place{0, at};
    for (std::size_t i = 0; i < sizeof place.head; ++i)
      place.head = place.head << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
    order_.push_back(place);
    at += name.size() + 2;
  }
  const char* packed = packed_.c_str();
  std::sort(order_.begin(), order_.end(), [packed](const Place& a, const Place& b) {
    // Names hold no NUL: strcmp compares them whole, byte by byte, unsigned.
    return a.head != b.head ? a.head < b.head : std::strcmp(packed + a.at + 1, packed + b.at + 1) < 0;
  });
  next_ = 0;
  sorted_ = true;
}

}  // namespace pelorin

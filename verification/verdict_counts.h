#pragma once

#include <cstdint>

namespace pelorin {

struct Differences;

// A finished check's files by verdict, as monitoring counts them: each
// file of the list once, the new ones beside them.
struct VerdictCounts {
  std::uint64_t files = 0;  // the list's
  std::uint64_t match = 0;
  std::uint64_t damaged = 0;
  std::uint64_t modified = 0;
  std::uint64_t changed = 0;  // a list without times or sizes cannot tell damage from an edit
  std::uint64_t moved = 0;
  std::uint64_t missing = 0;
  std::uint64_t added = 0;  // found, not in the list
  std::uint64_t unreadable = 0;
  std::uint64_t unchecked = 0;
};

// What `differences` counts; a match is each of the list's files that is
// none of the others.
VerdictCounts CountVerdicts(const Differences& differences);

}  // namespace pelorin

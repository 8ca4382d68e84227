#include "verdict_counts.h"

#include "check.h"

namespace pelorin {

VerdictCounts CountVerdicts(const Differences& differences) {
  VerdictCounts counts;
  counts.files = differences.files;
  counts.damaged = differences.damaged.size();
  counts.modified = differences.modified.size();
  counts.changed = differences.changed.size();
  counts.moved = differences.moved.size();
  counts.missing = differences.missing.size();
  counts.added = differences.added.size();
  counts.unreadable = differences.unreadable.size();
  counts.unchecked = differences.unchecked.size();
  // A moved file was one of the list's; an unchecked one may be new (found
  // with nothing to check it by), so it is taken from the list's only as
  // far as they go.
  const std::uint64_t other = counts.damaged + counts.modified + counts.changed + counts.moved + counts.missing +
                              counts.unreadable + counts.unchecked;
  counts.match = other < counts.files ? counts.files - other : 0;
  return counts;
}

}  // namespace pelorin

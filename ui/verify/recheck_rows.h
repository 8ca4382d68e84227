#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "check_rows.h"

namespace pelorin {

// What a check of some of a finished check's rows again reads, and how its
// rows then take their place.

// The paths of the rows at `replaced` (indices into `rows`): each row's,
// and where a moved one was listed, so that both sides are read again.
[[nodiscard]] std::vector<std::string> PathsOf(const std::vector<CheckRow>& rows,
                                               const std::vector<std::size_t>& replaced);

// A check's rows and counts with the rows at `replaced` given anew by
// `again`, a check of their files alone: its rows stand where the first of
// them stood, the other rows where they stood, and each verdict's count
// loses the rows replaced and gains `again`'s, matches too. The list's
// totals stay.
[[nodiscard]] CheckTable Replaced(const std::vector<CheckRow>& rows, const CheckCounts& counts,
                                  const std::vector<std::size_t>& replaced, const CheckTable& again);

}  // namespace pelorin

/*
 * Supports checking part of a finished result again: one step gathers the paths to read, the other
 * merges the new table into the old. Both take the same row indices, skip those past the end, and
 * leave their inputs untouched by building new values.
 */
#include "recheck_rows.h"

#include <algorithm>

namespace pelorin {

std::vector<std::string> PathsOf(const std::vector<CheckRow>& rows, const std::vector<std::size_t>& replaced) {
  std::vector<std::string> paths;
  for (const std::size_t place : replaced) {
    if (place >= rows.size()) continue;
    const CheckRow& row = rows[place];
    paths.push_back(row.path);
    if (row.verdict == CheckRow::Verdict::kMoved && !row.from.empty()) paths.push_back(row.from);
  }
  // Sorted first because unique only drops neighbours; a path named by two rows is then read once.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

CheckTable Replaced(const std::vector<CheckRow>& rows, const CheckCounts& counts,
                    const std::vector<std::size_t>& replaced, const CheckTable& again) {
  // A flag per row makes an index given twice count once, so its verdict is not taken off twice.
  std::vector<bool> gone(rows.size(), false);
  for (const std::size_t place : replaced)
    if (place < rows.size()) gone[place] = true;
  CheckTable table;
  table.counts = counts;
  // Stops at zero: the counters are unsigned and would otherwise wrap round to a huge number.
  const auto less = [](std::uint64_t& count) { count -= std::min<std::uint64_t>(count, 1); };
  table.rows.reserve(rows.size() + again.rows.size());
  bool placed = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!gone[i]) {
      table.rows.push_back(rows[i]);
      continue;
    }
    less(table.counts.verdicts[static_cast<std::size_t>(rows[i].verdict)]);
    if (rows[i].otherForm) less(table.counts.otherForm);
    if (placed) continue;
    // The new rows go in together at the first replaced row; later replaced rows are only dropped.
    placed = true;
    table.rows.insert(table.rows.end(), again.rows.begin(), again.rows.end());
  }
  for (std::size_t v = 0; v < CheckCounts::kVerdicts; ++v) table.counts.verdicts[v] += again.counts.verdicts[v];
  table.counts.otherForm += again.counts.otherForm;
  return table;
}

}  // namespace pelorin

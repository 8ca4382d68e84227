#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check_rows.h"

namespace pelorin {

// The result table's columns, in the order shown.
enum class ResultColumn : unsigned char {
  kStatus,
  kPath,
  kSize,
  kExpected,  // the CRC or hash the list gave
  kFound,     // the CRC or hash the file gave
  kExpectedTime,
  kFoundTime,
  kError,
};
inline constexpr int kResultColumns = 8;

// The column's heading.
[[nodiscard]] std::string_view ColumnTitle(ResultColumn column) noexcept;
// The verdict's word, as the table and the summary show it.
[[nodiscard]] std::string_view VerdictWord(CheckRow::Verdict verdict) noexcept;
// What a cell shows; empty where the row has nothing for it.
[[nodiscard]] std::string CellText(const CheckRow& row, ResultColumn column);

// Which rows the table shows, and in what order, as indices into the
// check's rows: the rows themselves are never copied, so a million filter
// and sort in place.
class RowOrder {
 public:
  struct Filter {
    bool onlyProblems = true;  // every row but the matches
    std::string text;          // in the path, whatever the case of ASCII letters
  };
  // Shows `rows` (which must outlive this, unchanged) as `filter` lets
  // through, sorted as last asked.
  void Show(const std::vector<CheckRow>* rows, Filter filter);
  void Refilter(Filter filter);
  // Sorted by `column`, stably; descending where not `ascending`.
  void SortBy(ResultColumn column, bool ascending);
  [[nodiscard]] const std::vector<std::uint32_t>& Shown() const noexcept { return shown_; }
  [[nodiscard]] const CheckRow& At(std::size_t place) const { return (*rows_)[shown_[place]]; }
  [[nodiscard]] std::size_t Size() const noexcept { return shown_.size(); }

 private:
  void Sort();

  const std::vector<CheckRow>* rows_ = nullptr;
  Filter filter_;
  std::vector<std::uint32_t> shown_;
  ResultColumn column_ = ResultColumn::kStatus;
  bool ascending_ = true;
};

// The rows at `places` (of the order shown) as lines of tab-separated
// cells, the headings first, as a spreadsheet takes them pasted; a tab or
// line break inside a cell becomes a space.
[[nodiscard]] std::string RowsAsTabSeparated(const RowOrder& order, const std::vector<std::size_t>& places);

}  // namespace pelorin

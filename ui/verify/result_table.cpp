/*
 * Turns check rows into what a result table shows: titles, cell texts, a filtered and sorted
 * order, and a tab-separated copy. The order never moves or copies the rows; it keeps a list of
 * indices into them, which filtering rebuilds and sorting rearranges. Cells are formatted on
 * request, while sorting compares the underlying values, so the two have to be kept in step when a
 * column is added.
 */
#include "result_table.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <tuple>

#include "digest_text.h"
#include "file_time.h"
#include "format_count.h"

namespace pelorin {

namespace {

// A digest, else a CRC, as hexadecimal digits; empty where neither is given.
std::string ValueText(const Digest& digest, const std::optional<std::uint32_t>& crc) {
  // A digest wins over a CRC when both are present, and its algorithm's name is put in front, so
  // values of different kinds can be told apart.
  std::string text;
  if (digest.algorithm != HashAlgorithm::kNone) {
    text.append(NameOf(digest.algorithm)).append(" ");
    AppendDigestHex(text, digest);
    return text;
  }
  if (crc) {
    std::array<char, 9> digits{};
    // Eight digits with leading zeros, plus the terminator, fill the nine characters exactly: 0x1F
    // becomes "0000001F".
    std::snprintf(digits.data(), digits.size(), "%08X", static_cast<unsigned>(*crc));
    text = digits.data();
  }
  return text;
}

std::string TimeText(const std::optional<FileTime>& time) {
  if (!time) return {};
  return FormatFileTime(*time).value_or(std::string{});
}

// Folds ASCII letters only. The bytes of accented UTF-8 letters pass unchanged, so "É" and "é" do
// not match each other in the filter.
char Lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool Contains(std::string_view text, std::string_view part) {
  return std::search(text.begin(), text.end(), part.begin(), part.end(),
                     [](char a, char b) { return Lower(a) == Lower(b); }) != text.end();
}

// A CRC or hash as it sorts, with no text made of it.
auto Value(const Digest& digest, const std::optional<std::uint32_t>& crc) {
  // The tuple holds references, not copies, so it must be compared while the rows it was made from
  // are still alive. Algorithm decides first, then the bytes, then the CRC; a missing CRC sorts
  // before a present one.
  return std::tie(digest.algorithm, digest.bytes, crc);
}

// The size found on the drive is preferred; the listed one stands in where none was found. The
// cell and the sort both go through here, so they agree.
std::optional<std::uint64_t> SizeOf(const CheckRow& row) { return row.foundSize ? row.foundSize : row.expectedSize; }

}  // namespace

std::string_view ColumnTitle(ResultColumn column) noexcept {
  switch (column) {
    case ResultColumn::kStatus:
      return "Situação";
    case ResultColumn::kPath:
      return "Caminho";
    case ResultColumn::kSize:
      return "Tamanho";
    case ResultColumn::kExpected:
      return "Esperado";
    case ResultColumn::kFound:
      return "Encontrado";
    case ResultColumn::kExpectedTime:
      return "Data na lista";
    case ResultColumn::kFoundTime:
      return "Data agora";
    case ResultColumn::kError:
      return "Erro";
  }
  return {};
}

std::string_view VerdictWord(CheckRow::Verdict verdict) noexcept {
  switch (verdict) {
    case CheckRow::Verdict::kMatch:
      return "confere";
    case CheckRow::Verdict::kDamaged:
      return "danificado";
    case CheckRow::Verdict::kModified:
      return "modificado";
    case CheckRow::Verdict::kChanged:
      return "alterado";
    case CheckRow::Verdict::kMoved:
      return "movido";
    case CheckRow::Verdict::kMissing:
      return "em falta";
    case CheckRow::Verdict::kNew:
      return "novo";
    case CheckRow::Verdict::kUnreadable:
      return "ilegível";
    case CheckRow::Verdict::kUnchecked:
      return "não verificado";
  }
  return {};
}

std::string CellText(const CheckRow& row, ResultColumn column) {
  switch (column) {
    case ResultColumn::kStatus:
      return std::string(VerdictWord(row.verdict));
    case ResultColumn::kPath:
      // A moved file shows both places, as in "b/x.jpg (de a/x.jpg)".
      if (row.verdict == CheckRow::Verdict::kMoved && !row.from.empty()) return row.path + " (de " + row.from + ")";
      return row.path;
    case ResultColumn::kSize: {
      const std::optional<std::uint64_t> size = SizeOf(row);
      // An unknown size gives an empty cell, distinct from a file of zero bytes.
      return size ? FormatCount(static_cast<std::int64_t>(*size)) : std::string{};
    }
    case ResultColumn::kExpected:
      return ValueText(row.expectedHash, row.expectedCrc);
    case ResultColumn::kFound:
      return ValueText(row.foundHash, row.foundCrc);
    case ResultColumn::kExpectedTime:
      return TimeText(row.expectedTime);
    case ResultColumn::kFoundTime:
      return TimeText(row.foundTime);
    case ResultColumn::kError:
      // The error is a system errno value, with 0 meaning none; the wording comes from the C
      // library.
      return row.error != 0 ? std::string(std::strerror(row.error)) : std::string{};
  }
  return {};
}

void RowOrder::Show(const std::vector<CheckRow>* rows, Filter filter) {
  // Only the pointer is kept, and later filtering and sorting read through it, so the vector must
  // outlive its use here. Null is accepted and shows nothing.
  rows_ = rows;
  Refilter(std::move(filter));
}

void RowOrder::Refilter(Filter filter) {
  filter_ = std::move(filter);
  shown_.clear();
  if (rows_ == nullptr) return;
  for (std::size_t i = 0; i < rows_->size(); ++i) {
    const CheckRow& row = (*rows_)[i];
    if (filter_.onlyProblems && row.verdict == CheckRow::Verdict::kMatch) continue;
    // The former path is searched too, so a moved file is found by either its old or its new name.
    if (!filter_.text.empty() && !Contains(row.path, filter_.text) && !Contains(row.from, filter_.text)) continue;
    shown_.push_back(static_cast<std::uint32_t>(i));
  }
  // The indices were just rebuilt in row order, so the column chosen earlier has to be applied
  // again.
  Sort();
}

void RowOrder::SortBy(ResultColumn column, bool ascending) {
  column_ = column;
  ascending_ = ascending;
  Sort();
}

void RowOrder::Sort() {
  if (rows_ == nullptr) return;
  const std::vector<CheckRow>& rows = *rows_;
  // Each column by its value rather than its text: sizes as numbers, times
  // as times; the path breaks ties, so the order is always the same.
  const auto less = [&rows, column = column_](std::uint32_t a, std::uint32_t b) {
    const CheckRow& x = rows[a];
    const CheckRow& y = rows[b];
    switch (column) {
      case ResultColumn::kStatus:
        if (x.verdict != y.verdict) return x.verdict < y.verdict;
        break;
      case ResultColumn::kPath:
        break;
      case ResultColumn::kSize:
        // Rows without a size compare as less than every known size, so they come first when
        // ascending.
        if (SizeOf(x) != SizeOf(y)) return SizeOf(x) < SizeOf(y);
        break;
      case ResultColumn::kExpectedTime:
        if (x.expectedTime != y.expectedTime) return x.expectedTime < y.expectedTime;
        break;
      case ResultColumn::kFoundTime:
        if (x.foundTime != y.foundTime) return x.foundTime < y.foundTime;
        break;
      case ResultColumn::kExpected:
        if (Value(x.expectedHash, x.expectedCrc) != Value(y.expectedHash, y.expectedCrc))
          return Value(x.expectedHash, x.expectedCrc) < Value(y.expectedHash, y.expectedCrc);
        break;
      case ResultColumn::kFound:
        if (Value(x.foundHash, x.foundCrc) != Value(y.foundHash, y.foundCrc))
          return Value(x.foundHash, x.foundCrc) < Value(y.foundHash, y.foundCrc);
        break;
      case ResultColumn::kError:
        if (x.error != y.error) return x.error < y.error;
        break;
    }
    return x.path < y.path;
  };
  if (ascending_) {
    std::stable_sort(shown_.begin(), shown_.end(), less);
  } else {
    // Descending swaps the operands rather than negating the result: a negated comparison would
    // call equal rows less than each other, which breaks what the sort requires. The path
    // tie-break is reversed along with it.
    std::stable_sort(shown_.begin(), shown_.end(), [&less](std::uint32_t a, std::uint32_t b) { return less(b, a); });
  }
}

std::string RowsAsTabSeparated(const RowOrder& order, const std::vector<std::size_t>& places) {
  std::string text;
  const auto cell = [&text](std::string_view value) {
    // Tabs and line breaks are legal in file names; turned into spaces, they cannot split a cell
    // or a row when the text is pasted into a spreadsheet.
    for (const char c : value) text.push_back(c == '\t' || c == '\n' || c == '\r' ? ' ' : c);
  };
  // The titles form the first line. The cast relies on the columns being numbered from 0 without
  // gaps, here and for the cells below.
  for (int column = 0; column < kResultColumns; ++column) {
    if (column != 0) text.push_back('\t');
    cell(ColumnTitle(static_cast<ResultColumn>(column)));
  }
  text.push_back('\n');
  for (const std::size_t place : places) {
    // Places count within the shown order, not the full list of rows; one beyond its end is
    // skipped, as a selection may be older than the filter.
    if (place >= order.Size()) continue;
    for (int column = 0; column < kResultColumns; ++column) {
      if (column != 0) text.push_back('\t');
      cell(CellText(order.At(place), static_cast<ResultColumn>(column)));
    }
    text.push_back('\n');
  }
  return text;
}

}  // namespace pelorin

#pragma once

#include <windows.h>
// After windows.h, which it builds on.
#include <commctrl.h>

#include <cstddef>
#include <vector>

#include "result_table.h"

namespace pelorin {

// The result table as an owner-data list view: it holds no rows, and asks
// for each cell as it paints it, by its place in the order shown, so that
// a million rows scroll at once.
class ResultList {
 public:
  // What a key pressed in the table asks of the window (F5: its selected
  // rows checked again), or that the selection changed.
  enum class Asked : unsigned char { kNothing, kCopy, kCheckAgain, kSelection };

  ResultList() = default;
  ~ResultList();
  ResultList(const ResultList&) = delete;
  ResultList& operator=(const ResultList&) = delete;

  // Makes its window, a child of `parent` with that id; the parent
  // destroys it.
  void Create(HWND parent, HINSTANCE instance, int id);
  [[nodiscard]] HWND Window() const noexcept { return window_; }
  // Columns and icons sized for `dpi` pixels per inch.
  void Scale(UINT dpi);
  // `order` is shown again: its rows, their filter or their order changed.
  void Show(const RowOrder& order);
  // The list view's notification, answered with `order`'s rows; a header
  // clicked sorts them by its column, again the other way.
  LRESULT Notify(NMHDR& header, RowOrder& order, Asked& asked);
  // The places selected, in the order shown.
  [[nodiscard]] std::vector<std::size_t> Selected() const;
  [[nodiscard]] std::size_t SelectedCount() const;

 private:
  void MarkSorted();

  HWND window_ = nullptr;
  HIMAGELIST icons_ = nullptr;
  ResultColumn sorted_ = ResultColumn::kStatus;
  bool ascending_ = true;
};

}  // namespace pelorin

/*
 * Shows check results in a list view that stores no rows: it knows only their number and asks
 * Notify for a cell's text and picture when it draws. The rows live in the caller's RowOrder, so
 * the control's item numbers are places in that order and mean other rows once it is sorted.
 * Create comes first, since the other methods send to its window; Scale then supplies the
 * pictures, and Show must follow a change to the order. A click on a title sorts and shows again
 * within Notify, while selection changes and the copy and check-again keys go back through
 * `asked`.
 */
#include "result_list.h"

#include <algorithm>
#include <array>
#include <string>

#include "win32_controls.h"

namespace pelorin {

namespace {

// The numbers are places in the image list Scale fills: 0 information, 1 error, 2 warning, 3
// question. The two must change together.
int IconOf(CheckRow::Verdict verdict) {
  switch (verdict) {
    case CheckRow::Verdict::kMatch:
      return 0;
    case CheckRow::Verdict::kDamaged:
    case CheckRow::Verdict::kUnreadable:
    case CheckRow::Verdict::kMissing:
      return 1;
    case CheckRow::Verdict::kModified:
    case CheckRow::Verdict::kChanged:
    case CheckRow::Verdict::kMoved:
      return 2;
    case CheckRow::Verdict::kNew:
    case CheckRow::Verdict::kUnchecked:
      return 3;
  }
  return 3;
}

// Each column's width at 96 dpi.
constexpr std::array<int, kResultColumns> kWidths{110, 300, 80, 100, 100, 130, 130, 160};

}  // namespace

ResultList::~ResultList() {
  if (icons_ != nullptr) ::ImageList_Destroy(icons_);
}

void ResultList::Create(HWND parent, HINSTANCE instance, int id) {
  window_ = Child(parent, instance, WC_LISTVIEWW, L"", WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS, id,
                  WS_EX_CLIENTEDGE);
  ListView_SetExtendedListViewStyle(window_, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_HEADERDRAGDROP);
  for (int column = 0; column < kResultColumns; ++column) {
    std::wstring title = Wide(std::string(ColumnTitle(static_cast<ResultColumn>(column))));
    LVCOLUMNW entry{};
    entry.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT;
    entry.fmt = static_cast<ResultColumn>(column) == ResultColumn::kSize ? LVCFMT_RIGHT : LVCFMT_LEFT;
    // Unscaled here; Scale sets the width for the window's density.
    entry.cx = kWidths[static_cast<std::size_t>(column)];
    entry.pszText = title.data();
    entry.iSubItem = column;
    ListView_InsertColumn(window_, column, &entry);
  }
  MarkSorted();
}

void ResultList::Scale(UINT dpi) {
  // Widths start again from the table, so one the user dragged is lost. At 144 dpi the 110 column
  // becomes 165 and the 16 pixel icon 24.
  for (int column = 0; column < kResultColumns; ++column)
    ListView_SetColumnWidth(window_, column,
                            ::MulDiv(kWidths[static_cast<std::size_t>(column)], static_cast<int>(dpi), 96));
  const int side = ::MulDiv(16, static_cast<int>(dpi), 96);
  // The system's icons, each telling its verdicts by its shape beside their word.
  const std::array<const wchar_t*, 4> kinds{IDI_INFORMATION, IDI_ERROR, IDI_WARNING, IDI_QUESTION};
  const HIMAGELIST icons = ::ImageList_Create(side, side, ILC_COLOR32 | ILC_MASK, static_cast<int>(kinds.size()), 0);
  for (const wchar_t* icon : kinds) {
    // Shared: the system keeps the icon, the list its picture.
    const auto picture = static_cast<HICON>(::LoadImageW(nullptr, icon, IMAGE_ICON, side, side, LR_SHARED));
    ::ImageList_AddIcon(icons, picture);
  }
  ListView_SetImageList(window_, icons, LVSIL_SMALL);
  // The old pictures go only once the control has the new ones.
  if (icons_ != nullptr) ::ImageList_Destroy(icons_);
  icons_ = icons;
}

void ResultList::Show(const RowOrder& order) {
  // Index -1 means every item. The control keeps selection by place, so after a sort it would
  // otherwise rest on different rows.
  ListView_SetItemState(window_, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
  ListView_SetItemCountEx(window_, static_cast<int>(order.Size()), 0);
  if (order.Size() > 0) ListView_SetItemState(window_, 0, LVIS_FOCUSED, LVIS_FOCUSED);
  ::InvalidateRect(window_, nullptr, TRUE);
}

void ResultList::MarkSorted() {
  const HWND header = ListView_GetHeader(window_);
  for (int column = 0; column < kResultColumns; ++column) {
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    Header_GetItem(header, column, &item);
    // The format was read first, so clearing both arrows leaves the title's alignment as it was.
    item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
    if (static_cast<ResultColumn>(column) == sorted_) item.fmt |= ascending_ ? HDF_SORTUP : HDF_SORTDOWN;
    Header_SetItem(header, column, &item);
  }
}

LRESULT ResultList::Notify(NMHDR& header, RowOrder& order, Asked& asked) {
  asked = Asked::kNothing;
  switch (header.code) {
    case LVN_GETDISPINFOW: {
      LVITEMW& item = reinterpret_cast<NMLVDISPINFOW&>(header).item;
      if (item.iItem < 0 || static_cast<std::size_t>(item.iItem) >= order.Size()) return 0;
      const CheckRow& row = order.At(static_cast<std::size_t>(item.iItem));
      if ((item.mask & LVIF_TEXT) != 0 && item.pszText != nullptr && item.cchTextMax > 0) {
        const std::wstring text = Wide(CellText(row, static_cast<ResultColumn>(item.iSubItem)));
        // One character is kept for the terminator: a buffer of 260 takes at most 259, and longer
        // text is cut.
        const std::size_t length = std::min(text.size(), static_cast<std::size_t>(item.cchTextMax) - 1);
        std::copy_n(text.data(), length, item.pszText);
        item.pszText[length] = L'\0';
      }
      if ((item.mask & LVIF_IMAGE) != 0) item.iImage = item.iSubItem == 0 ? IconOf(row.verdict) : I_IMAGENONE;
      return 0;
    }
    case LVN_COLUMNCLICK: {
      const auto column = static_cast<ResultColumn>(reinterpret_cast<const NMLISTVIEW&>(header).iSubItem);
      // A second click on the same title reverses the order; another title starts ascending.
      ascending_ = column == sorted_ ? !ascending_ : true;
      sorted_ = column;
      order.SortBy(sorted_, ascending_);
      MarkSorted();
      Show(order);
      return 0;
    }
    case LVN_ITEMCHANGED:
    case LVN_ODSTATECHANGED:
      asked = Asked::kSelection;
      return 0;
    case LVN_KEYDOWN: {
      const WORD key = reinterpret_cast<const NMLVKEYDOWN&>(header).wVKey;
      // Tested before Ctrl, so F5 works with or without it.
      if (key == VK_F5) asked = Asked::kCheckAgain;
      if ((::GetKeyState(VK_CONTROL) & 0x8000) == 0) return 0;
      if (key == 'A') ListView_SetItemState(window_, -1, LVIS_SELECTED, LVIS_SELECTED);
      if (key == 'C' || key == VK_INSERT) asked = Asked::kCopy;
      return 0;
    }
    default:
      return 0;
  }
}

// Places come in ascending order, empty when nothing is selected, and fit RowOrder::At only until
// the next sort.
std::vector<std::size_t> ResultList::Selected() const {
  std::vector<std::size_t> places;
  places.reserve(ListView_GetSelectedCount(window_));
  for (int place = ListView_GetNextItem(window_, -1, LVNI_SELECTED); place >= 0;
       place = ListView_GetNextItem(window_, place, LVNI_SELECTED))
    places.push_back(static_cast<std::size_t>(place));
  return places;
}

std::size_t ResultList::SelectedCount() const { return ListView_GetSelectedCount(window_); }

}  // namespace pelorin

#include "drive_picker.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cctype>
#include <string>

#include "drive_entry.h"
#include "wide_path.h"

namespace pelorin {

namespace {

// The system's small picture of the drive, as an index into its image
// list: the one its Explorer shows (by kind, or the medium's own). A share
// is not asked: its server may be gone, and its kind is enough. Where the
// system has none for it, its stock picture of the kind (which Wine 8
// draws as a sheet of paper for every kind).
int PictureOf(const pelorin::Drive& drive) {
  const std::wstring root{static_cast<wchar_t>(drive.letter), L':', L'\\'};
  const UINT unasked = drive.kind == DriveKind::kNetwork ? SHGFI_USEFILEATTRIBUTES : 0;
  SHFILEINFOW file{};
  if (::SHGetFileInfoW(root.c_str(), FILE_ATTRIBUTE_DIRECTORY, &file, sizeof file,
                       SHGFI_SYSICONINDEX | SHGFI_SMALLICON | unasked) != 0)
    return file.iIcon;
  SHSTOCKICONID stock = SIID_DRIVEFIXED;
  switch (drive.kind) {
    case DriveKind::kRemovable:
      stock = SIID_DRIVEREMOVE;
      break;
    case DriveKind::kNetwork:
      stock = SIID_DRIVENET;
      break;
    case DriveKind::kCdRom:
      stock = SIID_DRIVECD;
      break;
    case DriveKind::kRamDisk:
      stock = SIID_DRIVERAM;
      break;
    case DriveKind::kFixed:
      break;
  }
  SHSTOCKICONINFO info{};
  info.cbSize = sizeof info;
  if (FAILED(::SHGetStockIconInfo(stock, SHGSI_SYSICONINDEX | SHGSI_SMALLICON, &info))) return -1;
  return info.iSysImageIndex;
}

// Handed to DriveEntryText as its lower-casing function. The change is made in place on the wide
// form, and a label that WideName cannot convert comes back empty.
std::string LowerCaseLabel(std::string_view label) {
  std::wstring wide = WideName(label).value_or(std::wstring());
  ::CharLowerBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  return NarrowName(wide);
}

}  // namespace

void TDriveComboBox::Create(HWND parent, HINSTANCE instance, int id, const RECT& bounds) {
  // The drop-down's height is the list's: the edit part sizes itself.
  window_ =
      ::CreateWindowExW(0, WC_COMBOBOXEXW, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST,
                        bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, parent,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  SHFILEINFOW file{};
  const auto images = reinterpret_cast<HIMAGELIST>(
      ::SHGetFileInfoW(L"C:\\", 0, &file, sizeof file, SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
  if (images != nullptr) ::SendMessageW(window_, CBEM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images));
}

void TDriveComboBox::Fill(const DriveTable& drives, char current) {
  ::SendMessageW(window_, CB_RESETCONTENT, 0, 0);
  int selected = -1;
  int index = 0;
  for (const pelorin::Drive& drive : drives.Drives()) {
    std::wstring text = WideName(DriveEntryText(drive, LowerCaseLabel)).value_or(std::wstring());
    COMBOBOXEXITEMW item{};
    item.mask = CBEIF_TEXT | CBEIF_IMAGE | CBEIF_SELECTEDIMAGE | CBEIF_LPARAM;
    item.iItem = index;
    item.pszText = text.data();
    item.iImage = PictureOf(drive);
    item.iSelectedImage = item.iImage;
    item.lParam = drive.letter;
    ::SendMessageW(window_, CBEM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    if (current != 0 && drive.letter == std::toupper(static_cast<unsigned char>(current))) selected = index;
    ++index;
  }
  ::SendMessageW(window_, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

void TDriveComboBox::Select(char letter) {
  const int upper = std::toupper(static_cast<unsigned char>(letter));
  int selected = -1;
  const auto count = ::SendMessageW(window_, CB_GETCOUNT, 0, 0);
  for (int index = 0; letter != 0 && index < count && selected < 0; ++index) {
    COMBOBOXEXITEMW item{};
    item.mask = CBEIF_LPARAM;
    item.iItem = index;
    if (::SendMessageW(window_, CBEM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)) && item.lParam == upper)
      selected = index;
  }
  ::SendMessageW(window_, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

char TDriveComboBox::Drive() const {
  const auto index = ::SendMessageW(window_, CB_GETCURSEL, 0, 0);
  if (index < 0) return 0;
  COMBOBOXEXITEMW item{};
  item.mask = CBEIF_LPARAM;
  item.iItem = index;
  if (!::SendMessageW(window_, CBEM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return 0;
  // Fill stored the table's letter, so 'C' comes back as 'c'.
  return static_cast<char>(std::tolower(static_cast<int>(item.lParam)));
}

}  // namespace pelorin

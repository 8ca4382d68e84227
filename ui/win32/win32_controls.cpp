/*
 * Makes, fills and reads controls for the Win32 windows, and answers the messages that such
 * windows handle alike. Text crosses here between the engine's narrow strings and the system's
 * UTF-16: Wide() leads to control captions and the clipboard, TextOf() leads back. The functions
 * keep no state between calls but the address DpiOf() looks up once.
 */
#include "win32_controls.h"

#include <cstring>
#include <vector>

#include "wide_path.h"

namespace pelorin {

std::wstring Wide(const std::string& text) { return WideName(text).value_or(std::wstring()); }

void SetText(HWND control, const std::string& text) { ::SetWindowTextW(control, Wide(text).c_str()); }

std::string TextOf(HWND control) {
  // One more than the length, for the terminating null. The string is built from the count really
  // copied, as the length reported beforehand may be larger than the text.
  std::vector<wchar_t> text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1);
  const int length = ::GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
  return NarrowName(std::wstring_view(text.data(), static_cast<std::size_t>(length > 0 ? length : 0)));
}

UINT DpiOf(HWND window) {
  using GetDpiForWindowCall = UINT(WINAPI*)(HWND);
  // Looked up at run time, so that the program still starts where user32.dll has no such function;
  // there the screen's density is used, and 96 if that is not known either.
  static const auto call = reinterpret_cast<GetDpiForWindowCall>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (call != nullptr) {
    const UINT dpi = call(window);
    if (dpi != 0) return dpi;
  }
  const HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
  ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

HWND Child(HWND parent, HINSTANCE instance, const wchar_t* type, const wchar_t* text, DWORD style, int id,
           DWORD extendedStyle) {
  // For a child window the menu argument is its id, which comes back in the low word of
  // WM_COMMAND's wParam.
  return ::CreateWindowExW(extendedStyle, type, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
}

LRESULT LabelColours(WPARAM dc) {
  ::SetBkColor(reinterpret_cast<HDC>(dc), ::GetSysColor(COLOR_BTNFACE));
  ::SetTextColor(reinterpret_cast<HDC>(dc), ::GetSysColor(COLOR_WINDOWTEXT));
  return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
}

void MoveFocus(HWND window, WPARAM wParam, LPARAM lParam) {
  // A nonzero low word of lParam means that wParam is the control itself; otherwise wParam tells
  // whether to go to the previous or the next tab stop.
  const HWND focus =
      LOWORD(lParam) != 0 ? reinterpret_cast<HWND>(wParam) : ::GetNextDlgTabItem(window, ::GetFocus(), wParam != 0);
  if (focus == nullptr) return;
  ::SetFocus(focus);
  if ((::SendMessageW(focus, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) != 0) ::SendMessageW(focus, EM_SETSEL, 0, -1);
}

void PutOnClipboard(HWND owner, const std::string& text) {
  const std::wstring wide = Wide(text);
  if (!::OpenClipboard(owner)) return;
  ::EmptyClipboard();
  const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  // The clipboard takes movable memory only.
  if (HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    std::memcpy(::GlobalLock(memory), wide.c_str(), bytes);
    ::GlobalUnlock(memory);
    if (::SetClipboardData(CF_UNICODETEXT, memory) == nullptr) ::GlobalFree(memory);  // else the system owns it
  }
  ::CloseClipboard();
}

}  // namespace pelorin

#pragma once

#include <windows.h>

#include <string>

namespace pelorin {

// What the Win32 windows share to make and fill their controls.

// Text the engine gives (WTF-8) as the system takes it; empty where it is not.
[[nodiscard]] std::wstring Wide(const std::string& text);
void SetText(HWND control, const std::string& text);
// A control's text as the engine takes it.
[[nodiscard]] std::string TextOf(HWND control);

// The density of the monitor the window is on; the system's where the
// system is older than per-monitor densities.
[[nodiscard]] UINT DpiOf(HWND window);

// A visible child of `parent`, placed later.
HWND Child(HWND parent, HINSTANCE instance, const wchar_t* type, const wchar_t* text, DWORD style, int id = 0,
           DWORD extendedStyle = 0);

// The object a window's procedure hands its messages to: the one its
// creation named, kept with the window from WM_NCCREATE on; none before.
template <typename Owner>
Owner* OwnerOf(HWND window, UINT message, LPARAM lParam) {
  if (message == WM_NCCREATE)
    ::SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams));
  return reinterpret_cast<Owner*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

// WM_CTLCOLORSTATIC answered: labels on the window's own colour.
LRESULT LabelColours(WPARAM dc);

// WM_NEXTDLGCTL answered as a dialog's own procedure would, which a window
// driven by IsDialogMessage is not: where a label's mnemonic is pressed,
// the dialog manager sends it to move the focus to the control after the
// label. A field is reached selected whole, as in a dialog.
void MoveFocus(HWND window, WPARAM wParam, LPARAM lParam);

// `text` on the clipboard as Unicode text; nothing where it cannot be opened.
void PutOnClipboard(HWND owner, const std::string& text);

}  // namespace pelorin

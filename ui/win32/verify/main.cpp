// pelorin-verify [FILE [TARGET]]: checks a folder against a list of its
// files' sums, or makes a manifest of one, in a window.
#include <windows.h>
// After windows.h, which they build on.
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>

#include "detached_thread.h"
#include "verify_window.h"
#include "wide_path.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*commandLine*/, int show) {
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES};
  ::InitCommonControlsEx(&controls);
  // The folder chooser is the shell's, which asks for COM on this thread.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::string list;
  std::string target;
  int count = 0;
  if (LPWSTR* arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    if (count > 1) list = pelorin::NarrowName(arguments[1]);
    if (count > 2) target = pelorin::NarrowName(arguments[2]);
    ::LocalFree(static_cast<HLOCAL>(arguments));
  }
  int status = 0;
  {
    pelorin::VerifyWindow window(instance, list, target);
    ::ShowWindow(window.Window(), show);
    // A list named with a folder is checked at once.
    if (!list.empty() && !target.empty()) window.StartCheck();
    MSG message{};
    // The dialog manager gives the window Tab, Enter, Esc and the
    // mnemonics; what it does not take is dispatched as usual.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      if (window.Window() != nullptr && ::IsDialogMessageW(window.Window(), &message)) continue;
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    status = static_cast<int>(message.wParam);
  }
  if (SUCCEEDED(com)) ::CoUninitialize();
  // A job held up by a drive is never waited for.
  pelorin::ExitNow(status);
}

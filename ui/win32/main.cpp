// Pelorin for Windows: one fixed window.
#include <windows.h>
// After windows.h, which it builds on.
#include <commctrl.h>

#include "detached_thread.h"
#include "drive_table.h"
#include "scan_state.h"
#include "upelorin.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*commandLine*/, int show) {
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_USEREX_CLASSES};
  ::InitCommonControlsEx(&controls);
  int status = 0;
  {
    pelorin::Tfprincipal fprincipal(instance, pelorin::DriveTable::Read());
    ::ShowWindow(fprincipal.Window(), show);
    MSG message{};
    // The dialog manager gives the window Tab, Enter, Esc and the
    // mnemonics; what it does not take is dispatched as usual.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      if (fprincipal.Window() != nullptr && ::IsDialogMessageW(fprincipal.Window(), &message)) continue;
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    status = static_cast<int>(message.wParam);
    // Closing the window ends the program without waiting for a running
    // scan: its worker ends with the process, and nothing it owns is torn
    // down under it.
    if (pelorin::ScanState.worker && !pelorin::ScanState.worker->Finished()) pelorin::ExitNow(status);
  }
  return pelorin::FinishMain(status);  // a finished scan's threads may still be leaving
}

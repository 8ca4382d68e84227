#include "win32_synchronizer.h"

namespace pelorin {

void Win32Synchronizer::RunOnUiThread(const std::function<void()>& step) {
  const HWND window = window_.load();
  // A window destroyed meanwhile answers at once, without running it.
  if (window != nullptr) ::SendMessageW(window, kRunStep, 0, reinterpret_cast<LPARAM>(&step));
}

void Win32Synchronizer::RunStep(LPARAM step) { (*reinterpret_cast<const std::function<void()>*>(step))(); }

}  // namespace pelorin

#pragma once

#include <windows.h>

#include <atomic>
#include <functional>

#include "tthread.h"

namespace pelorin {

// Hands a step to the window's thread and waits until it has run there:
// a message sent to the window, which the window's thread takes even while
// a message box of its own is open. Once the window is gone, steps are
// refused: they never run.
class Win32Synchronizer final : public Synchronizer {
 public:
  // The message the window passes to RunStep().
  static constexpr UINT kRunStep = WM_APP + 1;

  void Attach(HWND window) noexcept { window_.store(window); }
  void Refuse() noexcept { window_.store(nullptr); }
  void RunOnUiThread(const std::function<void()>& step) override;
  static void RunStep(LPARAM step);

 private:
  std::atomic<HWND> window_{nullptr};
};

}  // namespace pelorin

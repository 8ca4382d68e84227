#include "idle_priority.h"

#include <windows.h>

#include <string>

namespace pelorin {

namespace {

// Windows' answer to a second request for background mode (winerror.h;
// mingw-w64's headers lack it).
constexpr DWORD kAlreadyBackground = 402;

// A Win32 error code as Windows names it (87: ERROR_INVALID_PARAMETER,
// which Wine answers to background mode).
std::string Said(DWORD error) { return "Windows error " + std::to_string(error); }

}  // namespace

// The idle class is the processor's lowest for every thread of the
// process; background mode lowers its disk and memory priority too, which
// the class alone leaves as they were. Both hold for threads made later.
std::optional<std::string> EnterIdlePriority() {
  std::string failed;
  const HANDLE self = ::GetCurrentProcess();
  if (::SetPriorityClass(self, IDLE_PRIORITY_CLASS) == 0) failed = "the idle priority class: " + Said(::GetLastError());
  if (::SetPriorityClass(self, PROCESS_MODE_BACKGROUND_BEGIN) == 0) {
    // Already in it is no failure.
    const DWORD error = ::GetLastError();
    if (error != kAlreadyBackground) {
      if (!failed.empty()) failed += "; ";
      failed += "background mode: " + Said(error);
    }
  }
  if (failed.empty()) return std::nullopt;
  return failed;
}

}  // namespace pelorin

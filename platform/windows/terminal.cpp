#include "terminal.h"

#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include "thread_departure.h"
#include "wide_path.h"

namespace pelorin {

std::vector<std::string> ProgramArguments(int /*argc*/, char** /*argv*/) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(NarrowName(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

void UseUtf8Output() noexcept { ::SetConsoleOutputCP(CP_UTF8); }

// A console that understands the escape that clears to the end of a line.
bool StderrTakesProgressLine() noexcept {
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (error == INVALID_HANDLE_VALUE || !::GetConsoleMode(error, &mode)) return false;
  return ::SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int StderrColumns() noexcept {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

namespace {

// The console calls its handler on a thread of its own; an event passes the
// request on. The one process-wide handler the system allows needs the
// one process-wide event it signals.
HANDLE stopEvent = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD /*event*/) {
  ::SetEvent(stopEvent);
  Depart();     // its thread ends next, maybe as the program does
  return TRUE;  // taken: the process is not ended here
}

}  // namespace

// A wake-up set before the thread waits stays set until it does.
struct StopSignals::Native {
  HANDLE wake;
};

StopSignals::StopSignals() : native_(std::make_unique<Native>(Native{::CreateEventW(nullptr, FALSE, FALSE, nullptr)})) {
  stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopSignals::~StopSignals() {
  ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  ::CloseHandle(stopEvent);
  stopEvent = nullptr;
  ::CloseHandle(native_->wake);
}

bool StopSignals::Wait(std::chrono::milliseconds timeout) noexcept {
  const HANDLE events[] = {stopEvent, native_->wake};
  if (::WaitForMultipleObjects(2, events, FALSE, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return false;
  ::ResetEvent(stopEvent);
  return true;
}

void StopSignals::Wake() noexcept { ::SetEvent(native_->wake); }

}  // namespace pelorin

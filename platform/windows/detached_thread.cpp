#include "detached_thread.h"

#include <process.h>
#include <windows.h>

#include <cstdint>

namespace pelorin {

namespace {

unsigned __stdcall RunDetached(void* raw) noexcept {
  const std::unique_ptr<DetachedWork> work(static_cast<DetachedWork*>(raw));
  work->Run();
  return 0;
}

}  // namespace

// The C runtime's own start, so that the thread has the runtime's state;
// its handle is closed at once, which leaves the thread running alone.
bool StartDetachedThread(std::unique_ptr<DetachedWork> work) noexcept {
  if (work == nullptr) return false;
  const std::uintptr_t thread = ::_beginthreadex(nullptr, 0, &RunDetached, work.get(), 0, nullptr);
  if (thread == 0) return false;
  work.release();  // the thread's own now
  ::CloseHandle(reinterpret_cast<HANDLE>(thread));
  return true;
}

}  // namespace pelorin

#include "detached_thread.h"

#include <process.h>
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#include "thread_departure.h"

namespace pelorin {

// Why a program with threads of its own ends through ExitNow. Under Wine
// ExitProcess has the server kill every other thread (SIGQUIT), then closes
// the process's socket to the server and runs the C library's exit(); the
// server SIGKILLs a process still there half a second after that socket
// closed. A thread killed while it was itself ending dies inside glibc's
// pthread_exit, which holds ld.so's lock while it loads the unwinder: exit()
// then waits on that lock for ever, and the run ends in SIGKILL after all
// its output. Such a kill can also crash the dying thread (SIGSEGV), or
// spoil the status. So ExitNow waits for the threads on their way out (the
// server kills no thread it has seen go), keeps any later one from leaving,
// and ends with TerminateProcess, whose _exit sets the status before the
// socket closes, with no C library exit to run.

namespace {

SRWLOCK departures = SRWLOCK_INIT;
bool ending = false;        // under `departures`
std::size_t forgetAt = 64;  // under `departures`: when to look for threads gone

// Threads that have left or are leaving, by handle (null where no memory
// could be had); never destroyed, as a thread may come here while the
// process ends.
std::vector<HANDLE>* Leaving() noexcept {
  static auto* const leaving = new (std::nothrow) std::vector<HANDLE>;
  return leaving;
}

// Under `departures`: forgets the threads that are gone.
void ForgetGone(std::vector<HANDLE>& leaving) noexcept {
  std::erase_if(leaving, [](HANDLE thread) {
    if (::WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) return false;
    ::CloseHandle(thread);
    return true;
  });
}

unsigned __stdcall RunDetached(void* raw) noexcept {
  {
    const std::unique_ptr<DetachedWork> work(static_cast<DetachedWork*>(raw));
    work->Run();
  }
  Depart();
  return 0;
}

}  // namespace

void Depart() noexcept {
  HANDLE self = ::OpenThread(SYNCHRONIZE, FALSE, ::GetCurrentThreadId());
  bool counted = false;
  ::AcquireSRWLockExclusive(&departures);
  std::vector<HANDLE>* leaving = Leaving();
  if (!ending && self != nullptr && leaving != nullptr) {
    // Looked through as the list doubles, so that many threads leaving at
    // once do not each look through all the others.
    if (leaving->size() >= forgetAt) {
      ForgetGone(*leaving);
      forgetAt = std::max<std::size_t>(64, 2 * leaving->size());
    }
    try {
      leaving->push_back(self);
      counted = true;
    } catch (...) {
    }
  }
  ::ReleaseSRWLockExclusive(&departures);
  // A thread ExitNow cannot wait for ends with the process, parked.
  if (!counted) {
    if (self != nullptr) ::CloseHandle(self);
    for (;;) ::Sleep(INFINITE);
  }
}

// The C runtime's own start, so that the thread has the runtime's state;
// its handle is closed at once, which leaves the thread running alone.
bool StartDetachedThread(std::unique_ptr<DetachedWork> work) noexcept {
  if (work == nullptr) return false;
  const std::uintptr_t thread = ::_beginthreadex(nullptr, 0, &RunDetached, work.get(), 0, nullptr);
  if (thread == 0) return false;
  static_cast<void>(work.release());  // the thread's own now
  ::CloseHandle(reinterpret_cast<HANDLE>(thread));
  return true;
}

void ExitNow(int status) noexcept {
  std::fflush(nullptr);
  std::vector<HANDLE> leaving;
  ::AcquireSRWLockExclusive(&departures);
  ending = true;
  if (Leaving() != nullptr) leaving.swap(*Leaving());
  ::ReleaseSRWLockExclusive(&departures);
  // A leaving thread has only the system's end of a thread to go through;
  // the bound is for one that a hung thread holds up there.
  const ULONGLONG deadline = ::GetTickCount64() + 10000;
  for (HANDLE thread : leaving) {
    const ULONGLONG now = ::GetTickCount64();
    ::WaitForSingleObject(thread, now < deadline ? static_cast<DWORD>(deadline - now) : 0);
  }
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  ::ExitProcess(static_cast<UINT>(status));  // where a process cannot end itself so
}

int FinishMain(int status) noexcept { ExitNow(status); }

}  // namespace pelorin

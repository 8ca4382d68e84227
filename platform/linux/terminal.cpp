#include "terminal.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <ctime>

namespace pelorin {

std::vector<std::string> ProgramArguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

void UseUtf8Output() noexcept {}

bool StderrTakesProgressLine() noexcept { return ::isatty(STDERR_FILENO) == 1; }

namespace {

sigset_t StopSet() noexcept {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

// Blocked here, and so in every thread started after: only Wait() takes them.
StopSignals::StopSignals() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::~StopSignals() = default;

bool StopSignals::Wait(std::chrono::milliseconds timeout) noexcept {
  const sigset_t set = StopSet();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  const timespec wait{static_cast<time_t>(seconds.count()),
                      static_cast<long>(std::chrono::nanoseconds(timeout - seconds).count())};
  return sigtimedwait(&set, nullptr, &wait) > 0;
}

}  // namespace pelorin

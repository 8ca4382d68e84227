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

// SIGINT and SIGTERM, less any the program was started with ignored: a
// background job of a non-interactive shell starts with SIGINT ignored, and
// keeps it so, as the shell expects. (A blocked signal is not discarded even
// when ignored, so it must be left out of the set to stay ignored.)
sigset_t StopSet() noexcept {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
    sigaddset(&set, signal);
  }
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

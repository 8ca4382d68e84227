#include "terminal.h"

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <ctime>

namespace pelorin {

std::vector<std::string> ProgramArguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

void UseUtf8Output() noexcept {}

bool StderrTakesProgressLine() noexcept { return ::isatty(STDERR_FILENO) == 1; }

int StderrColumns() noexcept {
  winsize size{};
  return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

namespace {

// SIGINT and SIGTERM, and SIGHUP and SIGQUIT (an ssh session dropped, a
// Ctrl-\), less any the program was started with ignored: a
// background job of a non-interactive shell starts with SIGINT ignored, and
// keeps it so, as the shell expects. (A blocked signal is not discarded even
// when ignored, so it must be left out of the set to stay ignored.)
sigset_t StopSet() noexcept {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
    sigaddset(&set, signal);
  }
  return set;
}

// What Wake() sends the waiting thread.
constexpr int kWakeSignal = SIGUSR1;

sigset_t WaitSet() noexcept {
  sigset_t set = StopSet();
  sigaddset(&set, kWakeSignal);
  return set;
}

}  // namespace

struct StopSignals::Native {
  pthread_t waiter;
};

// Blocked here, and so in every thread started after: only Wait() takes
// them. A wake-up sent before the thread waits stays pending until it does.
StopSignals::StopSignals() : native_(std::make_unique<Native>(Native{pthread_self()})) {
  const sigset_t set = WaitSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::~StopSignals() = default;

bool StopSignals::Wait(std::chrono::milliseconds timeout) noexcept {
  const sigset_t set = WaitSet();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  const timespec wait{static_cast<time_t>(seconds.count()),
                      static_cast<long>(std::chrono::nanoseconds(timeout - seconds).count())};
  const int taken = sigtimedwait(&set, nullptr, &wait);
  return taken > 0 && taken != kWakeSignal;
}

void StopSignals::Wake() noexcept { pthread_kill(native_->waiter, kWakeSignal); }

}  // namespace pelorin

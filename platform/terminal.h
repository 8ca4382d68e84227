#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace pelorin {

// What a program run from a terminal needs of its system.

// The program's arguments as 8-bit strings: on Windows from the wide
// command line, as WTF-8, so every name survives.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Has the text written to stdout and stderr (UTF-8) show as such.
void UseUtf8Output() noexcept;

// Whether stderr is a terminal that can redraw a progress line in place.
bool StderrTakesProgressLine() noexcept;

// How many columns stderr's terminal has now (it may be resized at any
// time), or 0 where that cannot be told.
int StderrColumns() noexcept;

// Ctrl-C and requests to terminate, taken by the thread that waits here
// rather than ending the process: the program turns them into a stop
// request. Create it, on the thread that will wait, before any other
// thread starts.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  // True when one came within `timeout`; false at the timeout or when woken.
  bool Wait(std::chrono::milliseconds timeout) noexcept;
  // Ends a Wait now, or the next one at once, from any thread: there is
  // something else for the waiting thread to do.
  void Wake() noexcept;

 private:
  struct Native;  // each system's own means of waking
  std::unique_ptr<Native> native_;
};

}  // namespace pelorin

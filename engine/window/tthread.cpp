/*
 * Runs Execute() on its own std::thread, joined by WaitFor or the destructor.
 */
#include "tthread.h"

namespace pelorin {

TThread::TThread(Synchronizer& synchronizer) noexcept : synchronizer_(synchronizer) {}

TThread::~TThread() { WaitFor(); }

void TThread::Start() {
  thread_ = std::thread([this] {
    Execute();
    finished_.store(true, std::memory_order_release);
  });
}

void TThread::WaitFor() {
  // A thread cannot join itself, so a call from Execute() returns at once.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace pelorin

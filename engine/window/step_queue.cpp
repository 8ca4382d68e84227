/*
 * Passes steps from worker threads to the one that runs them: RunOnUiThread queues a pointer to
 * its own stack's Pending, then blocks until RunPending marks it done.
 */
#include "step_queue.h"

namespace pelorin {

void StepQueue::RunOnUiThread(const std::function<void()>& step) {
  Pending pending{&step, false};
  std::unique_lock lock(mutex_);
  queue_.push_back(&pending);
  changed_.notify_all();
  if (queued_) {
    lock.unlock();
    queued_();
    lock.lock();
  }
  changed_.wait(lock, [&] { return pending.done; });
}

int StepQueue::RunPending() {
  int ran = 0;
  std::unique_lock lock(mutex_);
  while (!queue_.empty()) {
    Pending* pending = queue_.front();
    queue_.pop_front();
    // Unlocked so that other threads can queue meanwhile; this loop runs those steps too.
    lock.unlock();
    (*pending->step)();
    lock.lock();
    // Once the lock is released after this, the waiter may return and its Pending is gone.
    pending->done = true;
    ++ran;
    changed_.notify_all();
  }
  return ran;
}

void StepQueue::WaitAndRun() {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !queue_.empty(); });
  }
  RunPending();
}

}  // namespace pelorin

#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "tthread.h"

namespace pelorin {

// A Synchronizer for programs without a window: the thread that calls
// RunPending() or WaitAndRun() plays the user-interface thread.
class StepQueue final : public Synchronizer {
 public:
  // `queued` runs, on the queueing thread, each time a step is queued: it
  // wakes the thread that runs them where that waits on something else.
  explicit StepQueue(std::function<void()> queued = {}) : queued_(std::move(queued)) {}
  void RunOnUiThread(const std::function<void()>& step) override;
  // Runs every step queued so far; returns how many ran.
  int RunPending();
  // Waits until a step is queued, then runs it and any others pending.
  void WaitAndRun();

 private:
  struct Pending {
    const std::function<void()>* step;
    bool done;
  };
  const std::function<void()> queued_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Pending*> queue_;
};

}  // namespace pelorin

#pragma once

#include <atomic>
#include <functional>
#include <stop_token>
#include <thread>

namespace pelorin {

// Runs a step on the user-interface thread and blocks until it has run there.
// The window installs the only real implementation; tests supply their own.
class Synchronizer {
 public:
  virtual ~Synchronizer() = default;
  virtual void RunOnUiThread(const std::function<void()>& step) = 0;
};

// A thread object with a stop request and a synchronous hand-off to the
// user-interface thread. The object outlives its thread; destroying it waits
// for the thread to end, so never destroy one whose thread can still block.
class TThread {
 public:
  explicit TThread(Synchronizer& synchronizer) noexcept;
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Asks the thread to stop; returns at once. Whatever waits on the
  // request (through a stop callback) is woken by it.
  void Terminate() noexcept { stopRequested_.request_stop(); }
  [[nodiscard]] bool Terminated() const noexcept { return stopRequested_.stop_requested(); }
  // The stop request itself, for code the thread runs that must set, poll
  // or wait on it.
  std::stop_source& StopRequest() noexcept { return stopRequested_; }

  // True once Execute() has returned.
  [[nodiscard]] bool Finished() const noexcept { return finished_.load(std::memory_order_acquire); }
  // Blocks until the thread has ended.
  void WaitFor();

 protected:
  // Starts Execute() on a new thread. Call once, from the most derived
  // constructor, after everything Execute() uses is set up.
  void Start();
  virtual void Execute() = 0;
  void Synchronize(const std::function<void()>& step) { synchronizer_.RunOnUiThread(step); }

 private:
  Synchronizer& synchronizer_;
  std::stop_source stopRequested_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace pelorin

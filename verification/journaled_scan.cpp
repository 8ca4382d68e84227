/*
 * Runs a scan while its journal is written beside it. Begin starts or resumes the journal, Run
 * puts the journaling records into the request so that the scan reports through them, and End
 * keeps or removes the journal. In Run the scan has a thread of its own and the caller's thread
 * writes, both sharing `waiting`, `done` and `result` under one mutex.
 */
#include "journaled_scan.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "run_identity.h"
#include "scan.h"

namespace pelorin {

std::optional<std::string> JournaledScan::Begin(const RunIdentity& run, bool resume) {
  const auto began = BeginRunJournal(journal_, run, resume);
  if (const auto* refused = std::get_if<std::string>(&began)) return *refused;
  return std::nullopt;
}

ScanResult JournaledScan::Run(ScanRequest request, ScanProgress& progress, const std::stop_token& stop) {
  request.records = &journaled_;
  if (!journal_.Kept()) return Scan(std::move(request), progress, stop);
  std::mutex lock;
  std::condition_variable woken;
  bool waiting = false;  // a line waits to be written
  bool done = false;
  journal_.WakeOnRecord([&] {
    {
      const std::lock_guard held(lock);
      waiting = true;
    }
    woken.notify_one();
  });
  ScanResult result;
  try {
    const std::jthread scan([&] {
      ScanResult ended = Scan(std::move(request), progress, stop);
      const std::lock_guard held(lock);
      result = std::move(ended);
      done = true;
      woken.notify_one();
    });
    // Declared after the thread, so on the way out the lock is let go before the join: the scan
    // needs it to finish.
    std::unique_lock held(lock);
    while (!done) {
      woken.wait_for(held, std::chrono::milliseconds(100), [&] { return waiting || done; });
      // Cleared before Keep and under the lock, so a line recorded while Keep runs sets it again
      // and is not missed.
      waiting = false;
      held.unlock();
      journal_.Keep(std::chrono::steady_clock::now());
      held.lock();
    }
  } catch (const std::system_error&) {  // no thread: the scan is this one's
    result = Scan(std::move(request), progress, stop);
  }
  // The callback refers to this call's locals, so it is taken away before they go.
  journal_.WakeOnRecord({});
  journal_.Keep(std::chrono::steady_clock::now());
  return result;
}

void JournaledScan::End(bool stopped) noexcept {
  if (stopped) {
    journal_.KeepAll();  // where it cannot be, a resume reads more again
  } else {
    journal_.Remove();
  }
}

}  // namespace pelorin

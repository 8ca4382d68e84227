#pragma once

#include <memory>

#include "drive_roots.h"
#include "tthread.h"

namespace pelorin {

class tthread2;

// The window's side of a scan: what to show once the worker is done.
class ScanCompletion {
 public:
  virtual ~ScanCompletion() = default;
  // Runs on the user-interface thread while the worker waits for it.
  virtual void ScanFinished(const tthread2& worker) = 0;
};

// How a worker reads the drive's files.
enum class ReadingMode {
  kForTheDrive,  // as the drive's storage suits: several readers where they pay
  kSequential,   // as on a spinning disk: one file at a time, in the order they lie there
};

// One scan on a thread of its own. Starts as soon as it is constructed.
class tthread2 final : public TThread {
 public:
  // The worker keeps its own reference to the drives it was started on: the
  // window may move on to a newer drive table while it scans.
  tthread2(Synchronizer& synchronizer, std::shared_ptr<const DriveRoots> roots, ScanCompletion& completion,
           ReadingMode mode = ReadingMode::kForTheDrive);
  ~tthread2() override;
  tthread2(const tthread2&) = delete;
  tthread2& operator=(const tthread2&) = delete;

  // The completion step; runs on the user-interface thread.
  void ScanFinished();

 protected:
  void Execute() override { RunScan(); }

 private:
  void RunScan();

  std::shared_ptr<const DriveRoots> roots_;
  ScanCompletion& completion_;
  const ReadingMode mode_;
};

}  // namespace pelorin

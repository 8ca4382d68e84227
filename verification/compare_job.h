#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "check_job.h"
#include "scan_request.h"
#include "tree_compare.h"

namespace pelorin {

// How far a compare has come: each tree's bytes and files, and the first
// tree's folder, written by the scans' threads, polled by any.
struct CompareProgress {
  ScanProgress first;
  ScanProgress second;
  CompareCounts counts;
};

// Compares two folders as pelorin-scan --compare does (see CompareTrees),
// reading both at once, on a thread of its own that nothing waits for, as
// a CheckJob checks. Its outcome is a check's: the first folder stands for
// the list, the second for what was found. A failure names the folder, or
// the path in it, where it lies; the first's paths as "1: path", the
// second's as "2: path", where both could be meant.
class CompareJob {
 public:
  CompareJob();
  ~CompareJob();
  CompareJob(const CompareJob&) = delete;
  CompareJob& operator=(const CompareJob&) = delete;

  // `finished` is called once, on the job's thread, unless Forget came
  // first. False where no thread could be had.
  bool Start(std::string first, std::string second, std::function<void()> finished);
  void Stop() noexcept;
  void Forget() noexcept;
  [[nodiscard]] const CompareProgress& Progress() const noexcept;
  // The first tree's folder being read, relative to its root, escaped;
  // empty where none yet.
  [[nodiscard]] std::string CurrentFolder() const;
  [[nodiscard]] bool Finished() const noexcept;
  [[nodiscard]] std::optional<CheckOutcome> TakeOutcome();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace pelorin

#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bagit.h"
#include "check.h"
#include "check_rows.h"
#include "manifest_reader.h"
#include "scan_request.h"

namespace pelorin {

// The scan's request for a check against `expected`, read from `listFile`:
// in the list's order, its hash taken in the same read as each CRC, and
// the list itself never read as one of the tree's files.
void PrepareCheck(const Manifest& expected, const std::string& listFile, ManifestCheck& check, ScanRequest& request);

// How a check job ended.
struct CheckOutcome {
  enum class Ended : unsigned char {
    kDone,     // the tree was read and checked: `differences` and `rows`
    kStopped,  // asked to stop first
    kFailed,   // the list, the folder or the scan failed: `failure` says where
  };
  enum class Failure : unsigned char {
    kNone,
    kList,      // the list could not be read: `detail` is the reader's message
    kNoTarget,  // a list that is not a bag names no folder of its own
    kTarget,    // the folder could not be opened: `error`
    kScan,      // the scan failed at `detail`, a path in the tree: `error`
    kMemory,    // memory ran out while files were looked up
    kResume,    // the interrupted run cannot be gone on with: `detail` says why
  };
  Ended ended = Ended::kFailed;
  Failure failure = Failure::kNone;
  std::string detail;
  int error = 0;
  Differences differences;
  std::vector<CheckRow> rows;     // every file that is not a match (or every file, where asked)
  CheckCounts counts;             // of every verdict, matches too
  std::optional<BagVerdict> bag;  // where the list was a bag's
  // Resumed: the files (and their bytes) the interrupted run read, unchanged
  // since, taken from its journal rather than read again.
  std::uint64_t filesKept = 0;
  std::uint64_t bytesKept = 0;
};

// A check that failed as `failure` says, at `detail`, with `error`.
[[nodiscard]] CheckOutcome FailedCheck(CheckOutcome::Failure failure, std::string detail, int error);

// How far a check job has come: written by its thread, polled by any.
struct CheckProgress {
  ScanProgress scan;
  std::atomic<std::uint64_t> files{0};  // heard of so far, read or not
  // What the list gives once it is read: how many files, and their bytes
  // where it gives sizes (0 where it does not).
  std::atomic<std::uint64_t> listedFiles{0};
  std::atomic<std::uint64_t> listedBytes{0};
  std::atomic<bool> listRead{false};
};

// Checks a folder against a list (a manifest of pelorin-scan's, a list of
// another tool's sums, or a bag's directory), as pelorin-scan --check does,
// on a thread of its own that nothing waits for: a drive that stops
// answering holds up only it. Everything the thread touches is owned with
// it, so the job may be stopped and dropped at any moment.
class CheckJob {
 public:
  CheckJob();
  ~CheckJob();
  CheckJob(const CheckJob&) = delete;
  CheckJob& operator=(const CheckJob&) = delete;

  // Starts the check of `target` (empty: a bag's own directory) against
  // `list`. `finished` is called once, on the job's thread, when the
  // outcome is ready, unless Forget came first. False where no thread could
  // be had. With `everyFile`, the outcome's rows are every file's,
  // matches too. Its journal is kept as pelorin-scan --check keeps it; with
  // `resume`, the interrupted run's is gone on with, as --resume does.
  bool Start(std::string list, std::string target, std::function<void()> finished, bool everyFile = false,
             bool resume = false);
  // Checks again the files at `paths` alone (escaped, as the rows name
  // them; a directory's ending in "/"), against their entries in `list`,
  // and reads nothing else: their rows, and the counts of their verdicts.
  // No journal is kept. False where there are none, or no thread.
  bool StartAgain(std::string list, std::string target, std::vector<std::string> paths, std::function<void()> finished,
                  bool everyFile = false);
  // Asks the check to end; it may still be held up by the drive.
  void Stop() noexcept;
  // Nothing more is told: `finished` is never called after this returns.
  void Forget() noexcept;
  [[nodiscard]] const CheckProgress& Progress() const noexcept;
  // The folder being read, relative to the tree's root; empty where none yet.
  [[nodiscard]] std::string CurrentFolder() const;
  [[nodiscard]] bool Finished() const noexcept;
  // The outcome, once finished; taken once.
  [[nodiscard]] std::optional<CheckOutcome> TakeOutcome();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace pelorin

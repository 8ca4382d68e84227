#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "file_records.h"
#include "journaled_records.h"
#include "run_journal.h"
#include "scan_request.h"

namespace pelorin {

// A job's scan with the journal pelorin-scan keeps beside its records:
// begun, or gone on with for a resume; each file heard of kept as it
// comes; and at the end kept whole where the run was stopped, or removed.
class JournaledScan {
 public:
  explicit JournaledScan(FileRecords& records) : journaled_(records, journal_) {}

  // Begins the journal of `run` (see BeginRunJournal): a message where a
  // resume cannot be.
  [[nodiscard]] std::optional<std::string> Begin(const RunIdentity& run, bool resume);
  // Scans as `request` says, into the records and the journal: the scan on
  // a thread of its own, and each line recorded written from this one as
  // soon as it waits, and every 100 ms at least, so that a run killed
  // loses only what the scan had not yet handed over. Where no thread can
  // be had, the scan runs here and its lines are written at its end.
  ScanResult Run(ScanRequest request, ScanProgress& progress, const std::stop_token& stop);
  // The run is over: kept whole for a resume where it was stopped, removed
  // where it ran to its end, whatever it found.
  void End(bool stopped) noexcept;
  // Files (and their bytes) taken from the interrupted run, not read again.
  [[nodiscard]] std::uint64_t FilesKept() const { return journaled_.FilesKept(); }
  [[nodiscard]] std::uint64_t BytesKept() const { return journaled_.BytesKept(); }

 private:
  RunJournal journal_;
  JournaledRecords journaled_;
};

}  // namespace pelorin

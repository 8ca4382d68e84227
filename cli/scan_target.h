#pragma once

#include <memory>
#include <variant>

#include "drive_roots.h"
#include "options.h"
#include "report.h"
#include "terminal.h"

namespace pelorin {

// The drive or directory a run reads.
struct ScanTarget {
  std::shared_ptr<const DriveRoots> roots;
  char letter = 0;  // the drive's, or 'C' for a directory: it answers to every letter
};

// The drive or directory the command names, with its path (and drive) in
// `report`; or the status of a run that cannot be, said already. A
// directory is looked at within the bound a drive gets, so one on a drive
// that stopped answering is said to be so, and Ctrl-C ends the wait.
std::variant<ScanTarget, int> FindTarget(const ScanOptions& options, StopSignals& stopSignals, ScanReport& report);

}  // namespace pelorin

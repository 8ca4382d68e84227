#pragma once

#include <string>

#include "options.h"
#include "report.h"

namespace pelorin {

// pelorin-scan's exit statuses, as its manual page gives them.
enum ExitStatus { kDone = 0, kReadError = 1, kUsage = 2, kMismatch = 3, kInterrupted = 130 };

// A command that cannot be run, said on standard error: the usage status.
int Usage(const std::string& message);

// With --json, a run that failed still prints its one JSON object: a
// scan's, or a check's.
void PrintFailureJson(const ScanOptions& options, const ScanReport& report);
// With --json, a run stopped by a signal says so in its one object, with
// what `report` knows of it so far.
void PrintStoppedJson(const ScanOptions& options, ScanReport report);

}  // namespace pelorin

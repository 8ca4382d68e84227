#pragma once

#include <memory>

#include "exclusions.h"
#include "options.h"
#include "report.h"
#include "run_sinks.h"
#include "scan_target.h"
#include "terminal.h"

namespace pelorin {

// One run of pelorin-scan over `target`, to its end or its stop: the scan
// set up with the command's order and patterns, a journal beside the
// sink's records kept for --resume, the progress drawn, and the run's notes
// said. A scan that read everything it was meant to hands its result to
// `sink`, which says it; one that did not says why. The status.
int RunScan(const ScanOptions& options, const ScanTarget& target, const std::shared_ptr<const Exclusions>& exclusions,
            RunSink& sink, StopSignals& stopSignals, ScanReport& report);

}  // namespace pelorin

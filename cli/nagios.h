#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "verdict_counts.h"

namespace pelorin {

// How one run of pelorin-scan ended, as --nagios and --metrics tell it.
struct RunOutcome {
  int status = 0;                         // the exit status the run gives without --nagios
  bool check = false;                     // a check against a list, not a plain scan or a manifest
  std::optional<VerdictCounts> verdicts;  // a check's, once it finished
  std::int64_t bytes = 0;
  double seconds = 0;
  // A rolling check stopped at its budget: its verdicts are of the files
  // checked so far in its cycle.
  bool partial = false;
  bool metricsUnwritten = false;  // its --metrics file could not be written
};

// A monitoring plugin's statuses.
enum NagiosStatus { kNagiosOk = 0, kNagiosWarning = 1, kNagiosCritical = 2, kNagiosUnknown = 3 };

// OK where everything matched; WARNING where files were only modified,
// moved or are new; CRITICAL where any is damaged, missing, unreadable,
// changed (a list that cannot tell damage from an edit) or unchecked, and
// for a scan that could not read all it meant to; UNKNOWN where the run
// could not be made (its command, its list) or was stopped. A metrics file
// that could not be written makes any other UNKNOWN: what monitoring could
// not keep it cannot judge; but never hides a CRITICAL.
NagiosStatus NagiosStatusOf(const RunOutcome& outcome);

// The plugin's one line: "PELORIN-CHECK OK - summary | performance data",
// with an LF.
std::string NagiosLine(const RunOutcome& outcome);

}  // namespace pelorin

#pragma once

#include <string>
#include <vector>

#include "options.h"
#include "report.h"

namespace pelorin {

// The run's end as monitoring sees it, once its status is known: with
// --metrics its gauges written to the file, by rename, whatever the
// outcome; with --nagios the plugin's line on standard output. The status
// the program exits with: the plugin's with --nagios, else `status`.
int Monitored(const ScanOptions& options, const ScanReport& report, int status);

// A command line that cannot be parsed, with --nagios among its
// arguments: said as the plugin says it, UNKNOWN; else the usage status.
int UsageOfMonitored(const std::vector<std::string>& args, int status);

}  // namespace pelorin

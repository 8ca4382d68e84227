/*
 * Says on standard error or, with --json, on standard output why a run ended early, as a scan's
 * object or, where a manifest is checked, as a check's.
 */
#include "exit_status.h"

#include <cerrno>
#include <cstdio>

#include "json_output.h"

namespace pelorin {

int Usage(const std::string& message) {
  std::fprintf(stderr, "pelorin-scan: %s\n", message.c_str());
  return kUsage;
}

void PrintFailureJson(const ScanOptions& options, const ScanReport& report) {
  if (options.json) std::fputs((options.check.empty() ? ResultJson(report) : CheckFailureJson(report)).c_str(), stdout);
}

void PrintStoppedJson(const ScanOptions& options, ScanReport report) {
  report.stopped = true;
  // ResultJson gives an error of null where there is a CRC and nothing was being written, so a CRC
  // left here could hide the stop.
  report.crc.reset();
  report.errorPath.assign(1, '.');  // the run as a whole
  report.errorPathEscaped = false;
  report.errorCode = EINTR;
  report.errorReason = "stopped by a signal";
  PrintFailureJson(options, report);
}

}  // namespace pelorin

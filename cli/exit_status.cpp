/*
 * Usage errors go to standard error and a failed run's JSON to standard output, so neither mixes
 * into the other.
 */
#include "exit_status.h"

#include <cstdio>

namespace pelorin {

int Usage(const std::string& message) {
  std::fprintf(stderr, "pelorin-scan: %s\n", message.c_str());
  return kUsage;
}

void PrintFailureJson(const ScanOptions& options, const ScanReport& report) {
  if (options.json) std::fputs((options.check.empty() ? ResultJson(report) : CheckFailureJson(report)).c_str(), stdout);
}

}  // namespace pelorin

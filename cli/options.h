#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "digest.h"

namespace pelorin {

// A pattern of --exclude, or a file of them (--exclude-from), in the order given.
struct ExcludeSource {
  bool fromFile = false;
  std::string text;  // the pattern, or the file's name
};

// What the command line of pelorin-scan asks for.
struct ScanOptions {
  enum class Action { kScan, kList, kHelp, kVersion };
  Action action = Action::kScan;
  std::string target;  // a drive letter ("d:", "D:", "d") or a directory; with --check BAGDIR, maybe none
  std::optional<std::uint32_t> expected;
  bool json = false;
  bool quiet = false;
  bool sequential = false;
  bool cached = false;   // --cached: read through the system's cache
  bool byName = false;   // --order name
  bool resume = false;   // --resume: go on with an interrupted run
  std::string manifest;  // --manifest FILE, or empty
  std::string check;     // --check MANIFEST, or empty
  std::string compare;   // --compare DIRECTORY (the first; `target` the second), or empty
  bool listNew = false;  // --new: name the files another tool's list does not
  // --report FILE: a check's rows as CSV, or empty; --report-all: every
  // file's row, matches too.
  std::string report;
  bool reportAll = false;
  std::vector<ExcludeSource> excludes;
  // --sums FILE, or empty, and --hash ALG: the hash taken of each file for
  // the lists written, or the algorithm of the list checked against.
  std::string sums;
  std::optional<HashAlgorithm> hash;
  // --metrics FILE: the run as Prometheus gauges, or empty; --nagios: the
  // run as a monitoring plugin's one line and status.
  std::string metrics;
  bool nagios = false;
  // --update: bring --manifest's file up to date, reading only what changed
  // since it was made; `ordered`: --order was given.
  bool update = false;
  bool ordered = false;
  bool idle = false;  // --idle: at the system's idle priority for the processor and disk input
  // --bwlimit RATE: the bytes a second all reads keep to together, or 0
  // for as fast as the drive goes.
  std::uint64_t bwlimit = 0;
  // --max-duration T and --max-bytes N: a rolling check, which stops at
  // its budget and goes on with its cycle at the next run.
  std::optional<std::chrono::seconds> maxDuration;
  std::optional<std::uint64_t> maxBytes;
  [[nodiscard]] bool Rolling() const noexcept { return maxDuration.has_value() || maxBytes.has_value(); }
};

// A command line that cannot be run: what is wrong, in one line.
struct UsageError {
  std::string message;
};

std::variant<ScanOptions, UsageError> ParseScanOptions(const std::vector<std::string>& args);

// The drive letter an argument names ("d:", "D:" or "d"), or 0 when it
// names a directory instead.
char DriveLetterOf(const std::string& target);

// The usage text of --help, which the manual page pelorin-scan(1) repeats.
extern const char* const kScanUsage;

}  // namespace pelorin

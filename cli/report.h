#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "drive_table.h"
#include "scan_report.h"

namespace pelorin {

struct Bag;
struct BagVerdict;
struct Differences;

// A run's results as lines for a reader; with --json, json_output.h writes
// them as objects instead.

// "CRC  BYTES  PATH", then with an expected CRC "OK" or
// "MISMATCH (expected XXXXXXXX)" on a line of its own.
std::string ResultText(const ScanReport& report);
// "read error: PATH: REASON", for standard error.
std::string ErrorText(const ScanReport& report);
// A check's result: one line for each file that differs, then a summary.
// Files a list does not name, where they are no difference (another
// tool's list), are counted, and named only with `listNew`.
// `soFar`: of a rolling check stopped at its budget, which tells only of
// the files it checked so far.
std::string DifferencesText(const Differences& differences, bool listNew, bool soFar = false);
// A bag's verdict after its files' lines: its warnings, what makes it
// invalid, the files fetch.txt names, and "bag VERSION valid" or invalid.
std::string BagText(const Bag& bag, const BagVerdict& verdict);
// One line of --list: letter, kind, used space, and the label and mount
// point (or a network drive's source).
std::string DriveListLine(const Drive& drive, std::optional<std::int64_t> usedSpace);

// errno's message for a failure, or "unknown error" where it had none.
std::string FailureReason(int errorCode);
// A drive's kind as --list names it: "fixed", "removable", "network",
// "cd-rom" or "ram".
const char* DriveKindName(DriveKind kind);

}  // namespace pelorin

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "drive_table.h"

namespace pelorin {

// How one scan of pelorin-scan ended.
struct ScanReport {
  std::string path;   // what was scanned: the directory, or the drive's mount point
  std::string drive;  // "d:", or empty for a directory
  double seconds = 0;
  std::int64_t bytes = 0;
  std::optional<std::uint32_t> crc;  // none unless every file was read
  // Where and why the scan failed, when it did.
  std::string errorPath;
  int errorCode = 0;
  std::string errorReason;        // where the reason is no errno's (a bad manifest)
  bool errorPathEscaped = false;  // `errorPath` is as a manifest names it, escaped already
  bool writing = false;           // the failure was writing the manifest, not reading
  // Where the scan went on past what it could not read (writing a
  // manifest): each path, as the manifest names it, and why.
  std::vector<std::pair<std::string, int>> unreadable;
  // Where a plain scan skipped a directory it could not list: each, named
  // the same way, and why.
  std::vector<std::pair<std::string, int>> skipped;
  bool stopped = false;  // by a signal, before the scan's end
  std::optional<std::uint32_t> expected;
  bool throughCache = false;            // some file was read through the system's cache
  std::vector<std::string> exclusions;  // the patterns that left paths out
};

// A run's results as lines for a reader; with --json, json_output.h writes
// them as objects instead.

// "CRC  BYTES  PATH", then with an expected CRC "OK" or
// "MISMATCH (expected XXXXXXXX)" on a line of its own.
std::string ResultText(const ScanReport& report);
// "read error: PATH: REASON", for standard error.
std::string ErrorText(const ScanReport& report);
// One line of --list: letter, kind, used space, and the label and mount
// point (or a network drive's source).
std::string DriveListLine(const Drive& drive, std::optional<std::int64_t> usedSpace);

// errno's message for a failure, or "unknown error" where it had none.
std::string FailureReason(int errorCode);
// A drive's kind as --list names it: "fixed", "removable", "network",
// "cd-rom" or "ram".
const char* DriveKindName(DriveKind kind);

}  // namespace pelorin

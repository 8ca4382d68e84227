#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "digest.h"
#include "manifest_update.h"
#include "verdict_counts.h"

namespace pelorin {

// How one scan ended: what pelorin-scan says of it, as lines or as --json.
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
  // The strong hash taken of each file, if any.
  HashAlgorithm hash = HashAlgorithm::kNone;
  // A check that finished: its files by verdict.
  std::optional<VerdictCounts> verdicts;
  // A rolling check's share of its cycle checked so far (0 to 1), and when
  // its last full cycle completed (Unix seconds), where it is one.
  std::optional<double> cycleCoverage;
  std::optional<std::int64_t> cycleComplete;
  // An update of a manifest (--update): its object has "update", null
  // until the run read everything and knows what changed.
  bool update = false;
  std::optional<ManifestChanges> changes;
};

}  // namespace pelorin

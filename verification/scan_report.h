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

// Where a rolling check stands in its cycle, as a run leaves it: what it
// says, and what monitoring is told. Times in seconds since 1970 (UTC).
struct RollingCycle {
  bool complete = false;  // this run checked the last of the cycle's files
  std::uint64_t filesChecked = 0;
  std::uint64_t bytesChecked = 0;
  std::uint64_t files = 0;  // what the manifest knows
  std::uint64_t bytes = 0;
  double coverage = 0;  // of the cycle, 0..1: by bytes, or by files where the manifest's have none
  std::int64_t cycleStarted = 0;
  std::optional<std::int64_t> lastComplete;  // when a cycle last completed, if ever
};

// How one scan ended: what pelorin-scan says of it, as lines or as --json.
struct ScanReport {
  std::string path;   // what was scanned: the directory, or the drive's mount point
  std::string drive;  // "d:", or empty for a directory
  double seconds = 0;
  std::int64_t bytes = 0;
  // The bytes read from the drive, where some files were known without
  // being read (a resumed run's journal, an update's manifest); else
  // `bytes`, every byte having been read.
  std::optional<std::int64_t> readBytes;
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
  // An update of a manifest (--update): its object has "update", null
  // until the run read everything and knows what changed.
  bool update = false;
  std::optional<ManifestChanges> changes;
  // A rolling check's cycle, where the run is one.
  std::optional<RollingCycle> rolling;
};

}  // namespace pelorin

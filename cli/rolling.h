#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "check.h"
#include "manifest_reader.h"
#include "rolling_state.h"
#include "run_journal.h"
#include "scan_report.h"
#include "unique_fd.h"

namespace pelorin {

// The state of a rolling check's cycle kept at `path`, or none where there
// is none to be read (then a new cycle begins).
std::optional<RollingState> LoadRollingState(const std::string& path);
// Keeps `state` at `path`, in place of the one there, by rename: a run
// killed midway leaves the old state whole. False, with errno, where it
// could not be kept.
bool SaveRollingState(const std::string& path, const RollingState& state);

// The files of the cycle that this run, stopped before them, did not hear
// of, but an earlier run of the cycle checked: each still as that run read
// it (its size and version as the journal has them, looked at below
// `root`) is heard of by `check` with the CRC read then, so that what the
// cycle found (damage above all) is found at every run until it ends.
void HearCycleKept(ManifestCheck& check, const Manifest& expected, const RunJournal& journal, Descriptor root);

// The manifest's files the cycle has checked: those `check` heard of at
// their paths (a new file is none of them), their bytes, and how many of
// them were found the same.
struct CycleChecked {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t same = 0;
};
CycleChecked CountChecked(const ManifestCheck& check, const Manifest& expected);

// Now, in seconds since 1970.
std::int64_t SecondsNow();

// The cycle as a run leaves it: `state`'s counts against the manifest's
// files and bytes (`complete`: this run checked them all).
RollingCycle CycleOf(const RollingState& state, const Manifest& expected, bool complete);

// What a rolling run says of its cycle after its verdicts: a line of how far
// it has come (or that it completed), and one of the last full cycle.
std::string RollingText(const RollingCycle& cycle);

// A time in seconds since 1970 as "2027-01-04T09:30:00Z".
std::string UtcText(std::int64_t seconds);

}  // namespace pelorin

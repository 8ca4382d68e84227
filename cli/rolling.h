#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "manifest_reader.h"
#include "rolling_state.h"
#include "scan_report.h"

namespace pelorin {

// The state of a rolling check's cycle kept at `path`, or none where there
// is none to be read (then a new cycle begins).
std::optional<RollingState> LoadRollingState(const std::string& path);
// Keeps `state` at `path`, in place of the one there, by rename: a run
// killed midway leaves the old state whole. False, with errno, where it
// could not be kept.
bool SaveRollingState(const std::string& path, const RollingState& state);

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

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelorin {

struct Bag;
struct BagVerdict;
struct Differences;
struct Drive;
struct RollingCycle;
struct ScanReport;

// The objects of --json, each written whole on one line. They are built
// and written by one JSON library, which only json_output.cpp includes: it
// costs a translation unit seconds to compile.
//
// As Python's json.dumps writes them by default: ", " between items, ": "
// after a key, keys in the order the manual gives, seconds with three
// decimals. Text that is printable UTF-8 (every name reaches here escaped
// already) is written as it is, a quote or a backslash escaped; any other
// text is escaped as names are (escape_name.h) first, so that nothing raw
// reaches a terminal and no byte makes the writer fail.

// A scan's object: crc, bytes, seconds, path, drive, through_cache,
// stopped, error, unreadable, skipped, exclude, expected and match (null
// or empty where they do not apply). Ends in a newline.
std::string ResultJson(const ScanReport& report);
// The one object of --check: what differs, whether anything was read
// through the cache, whether the run was stopped (never, when it got this
// far), the error of `failure`, or null where there is none, and the form
// of the list checked against. It takes
// the lists over, so that a check that lists a million paths holds them
// once. Ends in a newline.
// A bag's check has its verdict in "bag" (null for any other list).
// A rolling check's cycle is in "rolling" (null for any other check).
std::string CheckJson(Differences differences, bool throughCache, const ScanReport* failure, const Bag* bag = nullptr,
                      const BagVerdict* verdict = nullptr, const RollingCycle* rolling = nullptr);
// A check that could not be made or was stopped: the check's object with
// every list empty, files, other_form, same_order and list null, and the
// report's error.
std::string CheckFailureJson(const ScanReport& report);
// --list as one array, a drive to an object: drive, kind, used (bytes, or
// null; `used[i]` is `drives[i]`'s), label, mount and, for a network drive,
// source (or null). Ends in a newline.
std::string DriveListJson(const std::vector<Drive>& drives, const std::vector<std::optional<std::int64_t>>& used);

}  // namespace pelorin

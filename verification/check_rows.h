#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "digest.h"
#include "file_time_point.h"

namespace pelorin {

// One file of a check, as a table of results and a report show it: what
// the list expected of it and what was found, side by side. A file missing
// or unreadable is a row as any other, never left out.
struct CheckRow {
  enum class Verdict : unsigned char {
    kMatch,
    kDamaged,     // other bytes, the same time: no edit explains it
    kModified,    // other bytes, and its time moved
    kChanged,     // other bytes, where a side gives no time to tell
    kMoved,       // gone from `from`, found at `path` with the same bytes
    kMissing,     // listed, not found
    kNew,         // found, not listed
    kUnreadable,  // found, could not be read: `error` says why
    kUnchecked,   // found, with nothing to check it by
  };
  Verdict verdict = Verdict::kMatch;
  std::string path;  // escaped, as a manifest line names it
  std::string from;  // kMoved: where the list had it
  // Found under a name that differs from the list's only in Unicode form.
  bool otherForm = false;
  std::optional<std::uint64_t> expectedSize;
  std::optional<std::uint64_t> foundSize;
  std::optional<std::uint32_t> expectedCrc;
  std::optional<std::uint32_t> foundCrc;
  Digest expectedHash;
  Digest foundHash;
  std::optional<FileTime> expectedTime;
  std::optional<FileTime> foundTime;
  int error = 0;  // kUnreadable: the system's errno
};

// The verdict's word in the terminal tool's English, as --json names it:
// "match", "damaged", "modified", "changed", "moved", "missing", "new",
// "unreadable", "unchecked".
std::string_view VerdictName(CheckRow::Verdict verdict) noexcept;

}  // namespace pelorin

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// How many of a check's files had each verdict, and the list's totals, for
// a summary line. A directory that could not be read counts once, as
// unreadable, for the files the list has below it; so the counts of the
// list's files need not add up to `files`.
struct CheckCounts {
  static constexpr std::size_t kVerdicts = 9;
  std::array<std::uint64_t, kVerdicts> verdicts{};  // by CheckRow::Verdict
  std::uint64_t otherForm = 0;                      // rows with otherForm
  std::uint64_t files = 0;                          // the list's
  std::uint64_t bytes = 0;                          // the list's sizes, where it gives them
  [[nodiscard]] std::uint64_t Of(CheckRow::Verdict verdict) const noexcept {
    return verdicts[static_cast<std::size_t>(verdict)];
  }
};

// A finished check's rows and its counts.
struct CheckTable {
  std::vector<CheckRow> rows;
  CheckCounts counts;
};

}  // namespace pelorin

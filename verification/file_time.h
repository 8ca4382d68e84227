#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "file_time_point.h"

namespace pelorin {

// A file's modification time written as "2026-12-16T19:21:45.123456789Z":
// exact, sortable, and plain to read. Four digits of year hold years 1 to
// 9999: a time outside them has no text, never a wrong one.
std::optional<std::string> FormatFileTime(FileTime time);
// The same appended to `out`; false, with nothing appended, where the time
// has no text.
bool AppendFileTime(std::string& out, FileTime time);
// The same form read back; nothing where it is not one.
std::optional<FileTime> ParseFileTime(std::string_view text);

// Whether two times are the same time of one file kept by two file
// systems. Each keeps times in steps of its own (FAT and exFAT 2 s, some 1 s,
// NTFS 100 ns, ext4 1 ns), and a copy rounds to the coarser step: two
// times are the same when they lie less than the coarser of their steps
// apart, a time's step being the largest of 2 s, 1 s, 10 ms, 1 ms, 1 us,
// 100 ns and 1 ns that it is a whole number of.
bool SameFileTime(FileTime a, FileTime b);

}  // namespace pelorin

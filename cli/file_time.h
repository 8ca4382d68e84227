#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelorin {

// A file's modification time, as nanoseconds since 1970 (UTC), written as
// "2026-12-16T19:21:45.123456789Z": exact, sortable, and plain to read.
std::string FormatFileTime(std::int64_t ns);
// The same form read back; nothing where it is not one.
std::optional<std::int64_t> ParseFileTime(std::string_view text);

// Whether two times are the same time of one file kept by two file
// systems. Each keeps times in steps of its own (FAT and exFAT 2 s, some 1 s,
// NTFS 100 ns, ext4 1 ns), and a copy rounds to the coarser step: two
// times are the same when they lie less than the coarser of their steps
// apart, a time's step being the largest of 2 s, 1 s, 10 ms, 1 ms, 1 us,
// 100 ns and 1 ns that it is a whole number of.
bool SameFileTime(std::int64_t a, std::int64_t b);

}  // namespace pelorin

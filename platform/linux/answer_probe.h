#pragma once

#include <chrono>
#include <string>

namespace pelorin {

// Whether the file system holding `path` answers within `bound`; true too
// where that cannot be asked. Asked by a process of its own: a drive that
// never answers (a FUSE daemon or a file server gone) holds a thread inside
// the kernel that no program can end, and a thread of ours held so would
// keep this process from ever ending.
bool AnswersWithin(const std::string& path, std::chrono::milliseconds bound) noexcept;

// The bound a drive's probe gets: less than the drive's own (1.5 s), so
// that the probe is over, and its pipe closed, before its caller gives up.
inline constexpr std::chrono::milliseconds kProbeBound{1000};

}  // namespace pelorin

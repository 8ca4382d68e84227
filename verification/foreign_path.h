#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace pelorin {

// Why a name of another tool's list is no file's path inside the root.
struct PathRefusal {
  const char* reason;
};

// A name as another tool's list gives it (raw bytes, with no escape rule)
// as pelorin-scan's manifests write paths: names joined by "/", each
// escaped, so that a check finds it as it finds the manifest's own. Where
// `backslashSeparates` (SFV, written on Windows as often as not), "\"
// joins names too. "." and empty names between separators are dropped.
// Refused: a path that leaves the root or never was inside it (a "..", a
// leading separator or UNC prefix, a drive "C:", a home "~" or "~USER/")
// and one that names no file (nothing left, a "/" at the end).
std::variant<std::string, PathRefusal> ForeignPath(std::string_view name, bool backslashSeparates);

}  // namespace pelorin

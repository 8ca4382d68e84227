#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "drive_table.h"

namespace pelorin {

// Lower-cases a UTF-8 text as the toolkit does.
using LowerCase = std::function<std::string(std::string_view)>;

// The text of a drive's picker entry: "c: [label]" with the label in lower
// case; where there is none, "c: []", or on Linux "d: [/Mount/Point]", the
// place that names the drive there; "e: \\server\share" for a network
// drive, its path as it is, since a path lower-cased may name another
// place or none. Names are escaped as pelorin-scan shows them: one line,
// never a control byte or invalid UTF-8.
[[nodiscard]] std::string DriveEntryText(const Drive& drive, const LowerCase& lower);

}  // namespace pelorin

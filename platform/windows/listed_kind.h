#pragma once

#include <windows.h>

#include "directory_stream.h"

namespace pelorin {

// What the walk makes of a name a listing gave, by its attributes and, for
// a reparse point, its tag.
EntryKind KindOfListed(DWORD attributes, DWORD reparseTag) noexcept;

}  // namespace pelorin

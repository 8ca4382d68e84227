#pragma once

#include "drive_roots.h"

namespace pelorin {

// The space of the file system that holds an open descriptor; -1 for both
// where it cannot be queried.
DiskSpace DiskSpaceOf(Descriptor fd) noexcept;

}  // namespace pelorin

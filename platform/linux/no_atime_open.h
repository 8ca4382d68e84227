#pragma once

#include "unique_fd.h"

namespace pelorin {

// openat() that leaves the access time alone where the kernel allows it:
// O_NOATIME needs ownership of the file (or CAP_FOWNER), and without it the
// kernel answers EPERM, so the open is retried without.
UniqueFd OpenWithoutAtime(int dirFd, const char* name, int flags) noexcept;

}  // namespace pelorin

#pragma once

#include <cstdint>

namespace pelorin {

// The errno that best says what a Win32 error code means, for messages and
// for telling "out of handles" from other failures.
int ErrnoFromWin32(std::uint32_t error) noexcept;
// Sets errno from GetLastError().
void SetErrnoFromLastError() noexcept;

}  // namespace pelorin

#include "win32_error.h"

#include <windows.h>

#include <cerrno>

namespace pelorin {

namespace {

// ERROR_NO_SUCH_DEVICE, which these headers lack.
constexpr std::uint32_t kNoSuchDevice = 433;

}  // namespace

int ErrnoFromWin32(std::uint32_t error) noexcept {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_INVALID_NAME:  // a name the system refuses to take
      return EINVAL;
    case kNoSuchDevice:  // what a host system's socket answers an open with
      return ENXIO;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;  // in use by another program
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
      return ENODEV;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return EOPNOTSUPP;
    default:
      return EIO;
  }
}

void SetErrnoFromLastError() noexcept { errno = ErrnoFromWin32(::GetLastError()); }

}  // namespace pelorin

/*
 * Opens with at most two tries; errors other than EPERM reach the caller at once in errno.
 */
#include "no_atime_open.h"

#include <fcntl.h>

#include <cerrno>

namespace pelorin {

UniqueFd OpenWithoutAtime(int dirFd, const char* name, int flags) noexcept {
  UniqueFd fd(::openat(dirFd, name, flags | O_NOATIME));
  if (!fd && errno == EPERM) fd.Reset(::openat(dirFd, name, flags));
  return fd;
}

}  // namespace pelorin

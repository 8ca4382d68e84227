#include "directory_root.h"

#include <fcntl.h>

#include <cerrno>

namespace pelorin {

UniqueFd DirectoryRoot::OpenRoot(char /*drive*/) const {
  // The given path may itself be a symlink to the directory: follow it.
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  UniqueFd fd(::open(path_.c_str(), kFlags | O_NOATIME));
  if (!fd && errno == EPERM) fd.Reset(::open(path_.c_str(), kFlags));
  return fd;
}

}  // namespace pelorin

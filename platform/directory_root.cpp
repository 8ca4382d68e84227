#include "directory_root.h"

#include <fcntl.h>
#include <sys/statvfs.h>

#include "no_atime_open.h"

namespace pelorin {

UniqueFd DirectoryRoot::OpenRoot(char /*drive*/) const {
  // The given path may itself be a symlink to the directory: follow it.
  return OpenWithoutAtime(AT_FDCWD, path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

DiskSpace DirectoryRoot::QueryDiskSpace(char /*drive*/) const {
  struct statvfs vfs {};
  if (::statvfs(path_.c_str(), &vfs) != 0) return {};
  return {static_cast<std::int64_t>(vfs.f_blocks * vfs.f_frsize),
          static_cast<std::int64_t>(vfs.f_bavail * vfs.f_frsize)};
}

}  // namespace pelorin

#include "directory_root.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "no_atime_open.h"

namespace pelorin {

UniqueFd DirectoryRoot::OpenRoot(char /*drive*/) const {
  // The given path may itself be a symlink to the directory: follow it.
  return OpenWithoutAtime(AT_FDCWD, path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

PathKind KindOfPath(const std::string& path, int& error) noexcept {
  struct stat st {};
  error = 0;
  if (::stat(path.c_str(), &st) != 0) {
    error = errno;
    return PathKind::kMissing;
  }
  return S_ISDIR(st.st_mode) ? PathKind::kDirectory : PathKind::kOther;
}

}  // namespace pelorin

/*
 * Opens a directory as a root and tells what kind of thing a path names, both by way of its long
 * form; an empty long form counts as ENOENT.
 */
#include "directory_root.h"

#include <windows.h>

#include <cerrno>
#include <new>

#include "unique_fd.h"
#include "wide_path.h"
#include "win32_error.h"

namespace pelorin {

UniqueFd DirectoryRoot::OpenRoot(char /*drive*/) const {
  const std::wstring path = DirectoryLongPath(path_);
  if (path.empty()) {
    errno = ENOENT;
    return {};
  }
  return OpenForScan(path, true);
}

// Every failure, lack of memory included, gives kMissing, so the caller must read `error` to tell
// an absent path from one that could not be examined.
PathKind KindOfPath(const std::string& path, int& error) noexcept {
  error = 0;
  try {
    const std::wstring full = DirectoryLongPath(path);
    const DWORD attributes = full.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      // With an empty path no system call was made, and GetLastError() would be stale.
      error = full.empty() ? ENOENT : ErrnoFromWin32(::GetLastError());
      return PathKind::kMissing;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::kDirectory : PathKind::kOther;
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
    return PathKind::kMissing;
  }
}

}  // namespace pelorin

/*
 * Opens, duplicates and closes the handles behind Descriptor and UniqueFd. An OpenObject closes
 * its handle when destroyed, so OpenForScan and DuplicateFd close a new handle by hand only where
 * allocating its owner fails.
 */
#include <windows.h>

#include <cerrno>
#include <new>

#include "unique_fd.h"
#include "win32_error.h"

namespace pelorin {

// IdentifyHandle relies on the null test: it clears the handle to leave it open for its caller.
OpenObject::~OpenObject() {
  if (handle != nullptr) ::CloseHandle(handle);
}

UniqueFd DuplicateFd(Descriptor fd) noexcept {
  HANDLE copy = nullptr;
  if (fd == nullptr || !::DuplicateHandle(::GetCurrentProcess(), fd->handle, ::GetCurrentProcess(), &copy, 0, FALSE,
                                          DUPLICATE_SAME_ACCESS)) {
    SetErrnoFromLastError();
    return {};
  }
  try {
    return UniqueFd(std::make_unique<OpenObject>(copy, fd->path));
  } catch (const std::bad_alloc&) {
    ::CloseHandle(copy);
    errno = ENOMEM;
    return {};
  }
}

UniqueFd OpenForScan(const std::wstring& path, bool directory, bool unbuffered) noexcept {
  const DWORD access = directory ? FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES : GENERIC_READ;
  // Others keep reading and writing a file while it is read; a directory
  // held open for the walk stands in nobody's way.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (directory ? FILE_SHARE_DELETE : 0);
  // CreateFileW opens a directory only with backup semantics; `unbuffered` has no effect on one.
  // Without buffering, a read's offset, size and buffer must suit the device's sector alignment.
  const DWORD flags = directory    ? FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT
                      : unbuffered ? FILE_FLAG_NO_BUFFERING
                                   : FILE_FLAG_SEQUENTIAL_SCAN;
  HANDLE handle = ::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return {};
  }
  try {
    return UniqueFd(std::make_unique<OpenObject>(handle, path));
  } catch (const std::bad_alloc&) {
    ::CloseHandle(handle);
    errno = ENOMEM;
    return {};
  }
}

}  // namespace pelorin

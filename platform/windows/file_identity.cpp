#include "file_identity.h"

#include <windows.h>

#include <cerrno>
#include <new>
#include <string>
#include <string_view>

#include "wide_path.h"
#include "win32_error.h"

namespace pelorin {

// The volume's serial number stands for the mount: a volume mounted in a
// folder, or reached through a junction, has another. A directory that is
// a reparse point is no directory to the walk: it is never entered.
std::optional<FileIdentity> IdentifyFd(Descriptor fd) noexcept {
  BY_HANDLE_FILE_INFORMATION info{};
  if (fd == kNoDescriptor || !::GetFileInformationByHandle(fd->handle, &info)) {
    SetErrnoFromLastError();
    return std::nullopt;
  }
  FileIdentity id;
  id.device = info.dwVolumeSerialNumber;
  id.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  const std::uint64_t created = (std::uint64_t{info.ftCreationTime.dwHighDateTime} << 32) |
                                info.ftCreationTime.dwLowDateTime;  // in units of 100 ns
  id.birthNs = static_cast<std::int64_t>(created * 100);
  const std::uint64_t written =
      (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime;
  id.modified = FileTimeOfWindowsTicks(written);
  id.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  id.isDirectory = directory && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  id.isRegular = !directory;
  id.mayHaveHoles = id.isRegular && (info.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0;
  return id;
}

namespace {

// The file at `path` (a directory's joined with a name, or the path as
// given), opened for its attributes only; a reparse point itself where
// `flags` say so.
std::optional<FileIdentity> IdentifyOpened(const std::wstring* directory, std::string_view path, DWORD flags) noexcept {
  try {
    const std::optional<std::wstring> wide = WideName(path);
    if (!wide) {
      errno = ENOENT;
      return std::nullopt;
    }
    const std::wstring full = directory != nullptr ? JoinPath(*directory, *wide) : *wide;
    HANDLE handle =
        ::CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      SetErrnoFromLastError();
      return std::nullopt;
    }
    const OpenObject object(handle, std::wstring());
    return IdentifyFd(&object);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return std::nullopt;
  }
}

}  // namespace

std::optional<FileIdentity> IdentifyAt(Descriptor dirFd, const char* name) noexcept {
  if (dirFd == kNoDescriptor) {
    errno = EBADF;
    return std::nullopt;
  }
  // As itself: a reparse point is not followed.
  return IdentifyOpened(&dirFd->path, name, FILE_FLAG_OPEN_REPARSE_POINT);
}

std::optional<FileIdentity> IdentifyPath(const std::string& path) noexcept { return IdentifyOpened(nullptr, path, 0); }

}  // namespace pelorin

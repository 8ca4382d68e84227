#include "file_identity.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "wide_path.h"
#include "win32_error.h"

namespace pelorin {

namespace {

// FILE_ID_INFO and its class, of Windows 8 on: declared here, as the build
// also runs on Windows 7, where the call fails and the 64-bit numbers stand.
struct FileIdInformation {
  ULONGLONG VolumeSerialNumber;
  BYTE FileId[16];
};
constexpr auto kFileIdInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);

}  // namespace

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
  // The change time, which no program can set, and the file ID of 128 bits
  // with the volume's serial of 64 (ReFS numbers files past 64 bits): what
  // tells a file put back with its size and time from the one read. Where
  // the file system gives neither, the numbers above stand.
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandleEx(fd->handle, FileBasicInfo, &basic, sizeof basic))
    id.changed = FileTimeOfWindowsTicks(static_cast<std::uint64_t>(basic.ChangeTime.QuadPart));
  FileIdInformation fileId{};
  if (::GetFileInformationByHandleEx(fd->handle, kFileIdInfo, &fileId, sizeof fileId)) {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    static_assert(sizeof fileId.FileId == sizeof low + sizeof high);
    std::memcpy(&low, fileId.FileId, sizeof low);
    std::memcpy(&high, fileId.FileId + sizeof low, sizeof high);
    // NTFS's IDs fit 64 bits (the high half is 0): the same number as above.
    id.device = fileId.VolumeSerialNumber;
    id.inode = low ^ (high * 0x9E3779B97F4A7C15ull);
  }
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

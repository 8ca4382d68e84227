#include "file_reader.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>

#include "wide_path.h"
#include "win32_error.h"

namespace pelorin {

// Win32 cannot tell whether none of a file's pages is in memory: every file
// is read past the cache.
ScanFile OpenFileForScan(Descriptor dirFd, const char* name, bool pastCache, bool /*readSmallAhead*/) noexcept {
  ScanFile file;
  if (dirFd == kNoDescriptor) {
    errno = EBADF;
    return file;
  }
  try {
    const std::optional<std::wstring> wide = WideName(name);
    if (!wide) {
      errno = ENOENT;
      return file;
    }
    const std::wstring path = JoinPath(dirFd->path, *wide);
    file.fd = OpenForScan(path, false, pastCache);
    // A file system that cannot read past the cache refuses the flag as a
    // parameter: through the cache there. A name the system refuses is no
    // such case, and fails as any unreadable file does.
    if (!file.fd && pastCache && ::GetLastError() == ERROR_INVALID_PARAMETER) {
      file.fd = OpenForScan(path, false);
      file.throughCache = static_cast<bool>(file.fd);
    }
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return file;
  }
  if (!file.fd) {
    file.notAFile = errno == ENXIO;
    return file;
  }
  // Only a file on a disk is read: a host system's FIFO or device node
  // opens as a pipe or a character device, and would never end or fail.
  if (::GetFileType(file.fd.Get()->handle) != FILE_TYPE_DISK) {
    file.fd.Reset();
    file.notAFile = true;
    return file;
  }
  const std::optional<FileIdentity> id = IdentifyFd(file.fd.Get());
  if (!id || !id->isRegular) {
    file.fd.Reset();
    errno = id ? EISDIR : errno;  // replaced by a directory since it was listed
    return file;
  }
  file.identity = *id;
  return file;
}

std::optional<DataRun> NextDataRun(Descriptor fd, std::uint64_t offset) noexcept {
  LARGE_INTEGER size{};
  if (fd == kNoDescriptor || !::GetFileSizeEx(fd->handle, &size)) return std::nullopt;
  const auto end = static_cast<std::uint64_t>(size.QuadPart);
  if (offset >= end) return DataRun{offset, offset};
  FILE_ALLOCATED_RANGE_BUFFER query{};
  query.FileOffset.QuadPart = static_cast<LONGLONG>(offset);
  query.Length.QuadPart = static_cast<LONGLONG>(end - offset);
  FILE_ALLOCATED_RANGE_BUFFER first{};  // only the first range is wanted
  DWORD returned = 0;
  if (!::DeviceIoControl(fd->handle, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, &first, sizeof first,
                         &returned, nullptr) &&
      ::GetLastError() != ERROR_MORE_DATA) {
    return std::nullopt;
  }
  if (returned < sizeof first) return DataRun{end, end};  // only a hole is left
  const auto start = static_cast<std::uint64_t>(first.FileOffset.QuadPart);
  const std::uint64_t runEnd = start + static_cast<std::uint64_t>(first.Length.QuadPart);
  if (runEnd <= offset) return std::nullopt;  // not what was asked: cannot tell
  return DataRun{std::max(start, offset), runEnd};
}

DiskPlace FirstDiskPlace(Descriptor fd) noexcept {
  if (fd == kNoDescriptor) return {};
  STARTING_VCN_INPUT_BUFFER from{};
  RETRIEVAL_POINTERS_BUFFER first{};  // room for the first extent, all that is wanted
  DWORD returned = 0;
  if (!::DeviceIoControl(fd->handle, FSCTL_GET_RETRIEVAL_POINTERS, &from, sizeof from, &first, sizeof first, &returned,
                         nullptr)) {
    const DWORD error = ::GetLastError();
    // No clusters at all: empty, or kept in its file record.
    if (error == ERROR_HANDLE_EOF) return {DiskPlace::Kind::kNoData, 0};
    if (error != ERROR_MORE_DATA) return {};
  }
  if (returned < sizeof first || first.ExtentCount == 0) return {DiskPlace::Kind::kNoData, 0};
  const LONGLONG cluster = first.Extents[0].Lcn.QuadPart;
  if (cluster < 0) return {DiskPlace::Kind::kNoData, 0};  // a hole first, or compressed away
  return {DiskPlace::Kind::kAt, static_cast<std::uint64_t>(cluster)};
}

// The system reads ahead of a file opened for sequential reading by itself.
void AdviseWillNeed(Descriptor /*fd*/, std::uint64_t /*offset*/, std::uint64_t /*length*/) noexcept {}

ssize_t ReadBlockAt(Descriptor fd, std::uint8_t* buffer, std::size_t size, std::uint64_t offset,
                    bool& throughCache) noexcept {
  // An offset given with each read: several threads may read one handle.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD delivered = 0;
  if (::ReadFile(fd->handle, buffer, static_cast<DWORD>(size), &delivered, &at)) return static_cast<ssize_t>(delivered);
  if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
  if (::GetLastError() == ERROR_INVALID_PARAMETER) {
    // A read past the cache refused for its alignment (a device of larger
    // sectors): the same read through the cache, on a handle of its own.
    HANDLE buffered = ::ReOpenFile(fd->handle, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    if (buffered != INVALID_HANDLE_VALUE) {
      const bool read = ::ReadFile(buffered, buffer, static_cast<DWORD>(size), &delivered, &at) != 0;
      const DWORD error = ::GetLastError();
      ::CloseHandle(buffered);
      throughCache = true;
      if (read) return static_cast<ssize_t>(delivered);
      if (error == ERROR_HANDLE_EOF) return 0;
      ::SetLastError(error);
    }
  }
  SetErrnoFromLastError();
  return -1;
}

// Win32 has no read that refuses to wait on the device.
ssize_t ReadBlockAtIfCached(Descriptor /*fd*/, std::uint8_t* /*buffer*/, std::size_t /*size*/,
                            std::uint64_t /*offset*/) noexcept {
  errno = EOPNOTSUPP;
  return -1;
}

}  // namespace pelorin

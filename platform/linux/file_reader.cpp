#include "file_reader.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "no_atime_open.h"

namespace pelorin {

namespace {

constexpr std::uint64_t kSequentialAdviceFrom = 1 << 20;
// Files smaller than this, none of whose pages are in memory, are read
// through the cache: see OpenFileForScan.
constexpr std::uint64_t kReadAheadBelow = 1 << 20;

// cachestat(2), Linux 6.5 on; its number is the same on every architecture.
constexpr long kCachestat = 451;
struct CachestatRange {
  std::uint64_t offset;
  std::uint64_t length;  // 0: to the end of the file
};
struct Cachestat {
  std::uint64_t cached;
  std::uint64_t dirty;
  std::uint64_t writeback;
  std::uint64_t evicted;
  std::uint64_t recentlyEvicted;
};

// Whether the system holds none of the file's pages: then a read through
// the cache can only bring its bytes from the device. Not where the system
// cannot tell.
bool NoPageInMemory(int fd) noexcept {
  CachestatRange range{0, 0};
  Cachestat stat{};
  return ::syscall(kCachestat, fd, &range, &stat, 0) == 0 && stat.cached == 0;
}

// A non-blocking open of a leased file fails at once with EWOULDBLOCK. It is
// opened again through an O_PATH descriptor, which opens nothing and so
// cannot hang, checked to be a regular file, and then reopened through
// /proc: that blocking open waits for the lease break but can only ever
// reach that same regular file, never a FIFO swapped in meanwhile.
UniqueFd OpenLeasedFile(int dirFd, const char* name) noexcept {
  const UniqueFd path(::openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!path) return {};
  const std::optional<FileIdentity> before = IdentifyFd(path.Get());
  if (!before || !before->isRegular) {
    errno = EWOULDBLOCK;
    return {};
  }
  std::array<char, 32> reopen{};
  std::snprintf(reopen.data(), reopen.size(), "/proc/self/fd/%d", path.Get());
  return OpenWithoutAtime(AT_FDCWD, reopen.data(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

ScanFile OpenFileForScan(int dirFd, const char* name, bool pastCache, bool readSmallAhead) noexcept {
  ScanFile file;
  file.fd = OpenWithoutAtime(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (!file.fd && errno == EWOULDBLOCK) file.fd = OpenLeasedFile(dirFd, name);
  if (!file.fd) return file;
  // One statx tells both what was opened and on which mount it lies.
  const std::optional<FileIdentity> id = IdentifyFd(file.fd.Get());
  if (!id || !id->isRegular) {
    file.fd.Reset();
    errno = id ? EINVAL : errno;
    return file;
  }
  file.identity = *id;
  if (pastCache) {
    // A small file none of whose pages is in memory is read from the device
    // through the cache all the same, with the system's read-ahead: on a
    // host-cached virtual disk the files of a tree of at most 128 KiB each
    // were read in 0.7x the time of direct reads, 32 threads each. Were
    // some page in memory, it could be an old copy of what the device now
    // holds: such files are read past the cache.
    if (readSmallAhead && id->size < kReadAheadBelow && NoPageInMemory(file.fd.Get())) return file;
    // Past the page cache, from the device. File systems that cannot
    // (tmpfs, some FUSE ones) refuse the flag: read through it there.
    const int flags = ::fcntl(file.fd.Get(), F_GETFL);
    if (flags >= 0 && ::fcntl(file.fd.Get(), F_SETFL, flags | O_DIRECT) == 0) return file;
    file.throughCache = true;
  }
  // A larger read-ahead window helps a large file read from a cold disk;
  // a file within the default window gains nothing for the system call.
  if (id->size >= kSequentialAdviceFrom) ::posix_fadvise(file.fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return file;
}

std::optional<DataRun> NextDataRun(int fd, std::uint64_t offset) noexcept {
  const off_t start = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
  if (start < 0) {
    if (errno != ENXIO) return std::nullopt;  // no SEEK_DATA here, or a failure: the reads will tell
    // Only a hole is left (or the file ends before `offset`): up to its end.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) return std::nullopt;
    const auto at = std::max(static_cast<std::uint64_t>(end), offset);
    return DataRun{at, at};
  }
  const off_t end = ::lseek(fd, start, SEEK_HOLE);
  if (end < start) return std::nullopt;
  return DataRun{static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(end)};
}

DiskPlace FirstDiskPlace(int fd) noexcept {
  // The request, and room after it for the one extent wanted.
  alignas(fiemap) std::array<std::uint8_t, sizeof(fiemap) + sizeof(fiemap_extent)> query{};
  auto* map = reinterpret_cast<fiemap*>(query.data());
  map->fm_start = 0;
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_extent_count = 1;
  if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) return {};  // no FIEMAP here, or it failed: cannot tell
  if (map->fm_mapped_extents == 0) return {DiskPlace::Kind::kNoData, 0};
  const fiemap_extent& first = map->fm_extents[0];
  // Data kept with the metadata, or not yet given a place, has no place to seek to.
  if ((first.fe_flags &
       (FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_NOT_ALIGNED | FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC)) != 0)
    return {DiskPlace::Kind::kNoData, 0};
  return {DiskPlace::Kind::kAt, first.fe_physical};
}

void AdviseWillNeed(int fd, std::uint64_t offset, std::uint64_t length) noexcept {
  ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

ssize_t ReadBlockAt(int fd, std::uint8_t* buffer, std::size_t size, std::uint64_t offset, bool& throughCache) noexcept {
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    // A direct read refused for its alignment (a device of larger blocks,
    // a file system with rules of its own): the same read through the cache.
    const int error = errno;
    const int flags = error == EINVAL ? ::fcntl(fd, F_GETFL) : -1;
    if (flags < 0 || (flags & O_DIRECT) == 0 || ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) != 0) {
      errno = error;
      return n;
    }
    throughCache = true;
  }
}

ssize_t ReadBlockAtIfCached(int fd, std::uint8_t* buffer, std::size_t size, std::uint64_t offset) noexcept {
  iovec vector{buffer, size};
  for (;;) {
    const ssize_t n = ::preadv2(fd, &vector, 1, static_cast<off_t>(offset), RWF_NOWAIT);
    if (n >= 0 || errno != EINTR) {
      // Kernels and file systems without the flag refuse it in several ways.
      if (n < 0 && (errno == EINVAL || errno == ENOSYS)) errno = EOPNOTSUPP;
      return n;
    }
  }
}

}  // namespace pelorin

#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "file_identity.h"
#include "unique_fd.h"

namespace pelorin {

// A file opened for a scan, with what it turned out to be once open.
struct ScanFile {
  UniqueFd fd;  // invalid on failure, errno then says why
  FileIdentity identity;
  // Listed among the files but, once reached, a pipe, device or socket (as
  // a host system's are, seen through a compatibility layer): nothing to
  // read, skipped as such entries are when the listing tells. No failure.
  bool notAFile = false;
  // Read through the system's cache though reading past it was asked: its
  // file system cannot read past it (tmpfs, some FUSE and network ones).
  bool throughCache = false;
};

// Buffers and offsets of reads past the system's cache are aligned to this:
// every device's logical block divides it.
inline constexpr std::size_t kDirectReadAlignment = 4096;

// Opens a listed name for reading only, the way a scan must: never follows a
// symlink, never blocks on a FIFO, leaves access times alone where allowed,
// and refuses anything that is not a regular file by the time it is open.
// Others may keep reading and writing the file. A file under another
// process's lease (a file server's oplock) is opened once the lease holder
// has let go, as an ordinary reader's open would be. With `pastCache`, its
// reads come from the device, past the system's cache, where the file
// system allows (data not yet written out is written first, as such reads
// do); buffers must then be aligned to kDirectReadAlignment. With
// `readSmallAhead` too, a small file none of whose pages the system holds
// is read through the cache, from the device all the same, where the
// system can tell so.
ScanFile OpenFileForScan(Descriptor dirFd, const char* name, bool pastCache = false,
                         bool readSmallAhead = false) noexcept;

// A run of a file's data: the bytes from `start` up to `end`.
struct DataRun {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// The first run of data at or after `offset`, as the file system tells it
// now: the bytes from `offset` to the run's start are a hole, which reads as
// zeros. Where only a hole is left, a run that starts and ends at the end of
// the file. Nothing where the file system cannot tell: read on as data.
// May move the file position, which no read here uses.
std::optional<DataRun> NextDataRun(Descriptor fd, std::uint64_t offset) noexcept;

// Where a file's data begins on its device, for reading many files in the
// order they lie there.
struct DiskPlace {
  enum class Kind : unsigned char {
    kUnknown,  // the file system cannot tell (and will not for any file)
    kNoData,   // nothing of it lies on the device: empty, all holes, or kept in its metadata
    kAt,       // its first data lies at `offset` on the device
  };
  // In units the same for every file of a drive: bytes here, clusters on Windows.
  Kind kind = Kind::kUnknown;
  std::uint64_t offset = 0;
};

// Where the open file's first data lies (FIEMAP's first extent; on Windows
// the first cluster of FSCTL_GET_RETRIEVAL_POINTERS).
DiskPlace FirstDiskPlace(Descriptor fd) noexcept;

// Asks the kernel to start reading a range of the file now, so that a
// reader that jumps into a large file is not left to the sequential
// read-ahead, which several readers of one file confuse.
void AdviseWillNeed(Descriptor fd, std::uint64_t offset, std::uint64_t length) noexcept;

// Reads up to `size` bytes at `offset`, retrying interrupted reads, and
// leaves the file position alone: several threads may read one descriptor
// at once. Returns the count delivered (0 at end of file) or -1 on failure.
// A read past the cache that the file system refuses for its alignment is
// made through the cache instead, never failed, and `throughCache` raised:
// what it delivers may be the cache's copy rather than the device's.
ssize_t ReadBlockAt(Descriptor fd, std::uint8_t* buffer, std::size_t size, std::uint64_t offset,
                    bool& throughCache) noexcept;

// As ReadBlockAt, but only what the system holds in memory: fails with
// EAGAIN where the read would wait on the device, and with EOPNOTSUPP where
// the file system cannot tell. May deliver fewer bytes than are left.
ssize_t ReadBlockAtIfCached(Descriptor fd, std::uint8_t* buffer, std::size_t size, std::uint64_t offset) noexcept;

}  // namespace pelorin

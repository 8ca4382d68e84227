/*
 * Opens a listed name for a scan and reads it in blocks from the current file position.
 */
#include "file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "no_atime_open.h"

namespace pelorin {

UniqueFd OpenFileForScan(int dirFd, const char* name) noexcept {
  UniqueFd fd = OpenWithoutAtime(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (!fd) return fd;
  struct stat st {};
  // Asked of the open descriptor, not the name, which could meanwhile come to denote something
  // else.
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

ssize_t ReadBlock(int fd, std::uint8_t* buffer, std::size_t size) noexcept {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace pelorin

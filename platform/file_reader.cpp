#include "file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace pelorin {

UniqueFd OpenFileForScan(int dirFd, const char* name) noexcept {
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // O_NOATIME needs ownership of the file (or CAP_FOWNER); without it the
  // kernel answers EPERM and a plain open is the best we can do.
  UniqueFd fd(::openat(dirFd, name, kFlags | O_NOATIME));
  if (!fd && errno == EPERM) fd.Reset(::openat(dirFd, name, kFlags));
  if (!fd) return fd;
  struct stat st {};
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

/*
 * One statx call gathers a file's identity, whether it is given by descriptor, by name in a
 * directory or by path; the three entry points differ only in their flags.
 */
#include "file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace pelorin {

namespace {

std::optional<FileIdentity> Identify(int dirFd, const char* name, int flags) noexcept {
  struct statx sx {};
  if (::statx(
          dirFd, name, flags | AT_NO_AUTOMOUNT,
          STATX_TYPE | STATX_INO | STATX_MNT_ID | STATX_BTIME | STATX_MTIME | STATX_CTIME | STATX_SIZE | STATX_BLOCKS,
          &sx) != 0) {
    // errno stays as statx set it: OpenFileForScan passes it on.
    return std::nullopt;
  }
  FileIdentity id;
  id.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  id.inode = sx.stx_ino;
  id.mountId = (sx.stx_mask & STATX_MNT_ID) != 0 ? sx.stx_mnt_id : 0;
  // Without the mask bit, birthNs keeps its default; 2 s and 5 ns give 2'000'000'005.
  if ((sx.stx_mask & STATX_BTIME) != 0)
    id.birthNs = static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1'000'000'000 + sx.stx_btime.tv_nsec;
  id.size = sx.stx_size;
  id.modified = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  id.changed = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
  id.isDirectory = S_ISDIR(sx.stx_mode);
  id.isRegular = S_ISREG(sx.stx_mode);
  // Blocks are counted in 512-byte units whatever the file system's own.
  id.mayHaveHoles = id.isRegular && (sx.stx_mask & STATX_BLOCKS) != 0 && sx.stx_blocks < (sx.stx_size + 511) / 512;
  return id;
}

}  // namespace

// The empty name with AT_EMPTY_PATH means the descriptor itself, O_PATH ones included.
std::optional<FileIdentity> IdentifyFd(int fd) noexcept { return Identify(fd, "", AT_EMPTY_PATH); }

// A symlink is described itself, so it is neither regular nor directory.
std::optional<FileIdentity> IdentifyAt(int dirFd, const char* name) noexcept {
  return Identify(dirFd, name, AT_SYMLINK_NOFOLLOW);
}

std::optional<FileIdentity> IdentifyPath(const std::string& path) noexcept {
  return Identify(AT_FDCWD, path.c_str(), 0);
}

}  // namespace pelorin

/*
 * Lists a directory entry by entry over readdir, telling directories, files and the rest apart.
 * The constructor takes over the descriptor and keeps any failure in error_; Next then returns
 * false, as it also does at the end of the listing.
 */
#include "directory_stream.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "no_atime_open.h"

namespace pelorin {

struct DirectoryStream::Listing {
  DIR* dir = nullptr;
};

void DirectoryStream::ListingCloser::operator()(Listing* listing) const noexcept {
  ::closedir(listing->dir);
  delete listing;
}

DirectoryStream::DirectoryStream(UniqueFd directory) noexcept {
  if (!directory) {
    error_ = EBADF;
    return;
  }
  // Held by a plain unique_ptr until dir is set, as ListingCloser would hand closedir a null
  // pointer.
  std::unique_ptr<Listing> listing(new (std::nothrow) Listing);
  if (!listing) {
    error_ = ENOMEM;
    return;
  }
  listing->dir = ::fdopendir(directory.Get());
  if (listing->dir == nullptr) {
    error_ = errno;
    return;
  }
  // The stream owns the descriptor from here on and closedir closes it; keeping it here too would
  // close it twice.
  directory.Release();
  listing_.reset(listing.release());
}

Descriptor DirectoryStream::Fd() const noexcept { return listing_ ? ::dirfd(listing_->dir) : kNoDescriptor; }

namespace {

bool IsDotOrDotDot(const char* name) noexcept {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

EntryKind KindOf(int dirFd, const dirent& entry) noexcept {
  switch (entry.d_type) {
    case DT_DIR:
      return EntryKind::kDirectory;
    case DT_REG:
      return EntryKind::kFile;
    case DT_UNKNOWN:
      break;
    default:
      return EntryKind::kOther;
  }
  struct stat st {};
  if (::fstatat(dirFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0) {
    // Gone since it was listed: treat it as the file it most likely was, so
    // the open fails and reports it, as for any file that vanishes.
    return EntryKind::kFile;
  }
  if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  return EntryKind::kOther;
}

}  // namespace

bool DirectoryStream::Next(DirectoryEntry& entry) noexcept {
  if (!listing_) return false;
  for (;;) {
    // readdir returns null at the end and on failure alike, but leaves errno alone at the end:
    // zero afterwards means the end.
    errno = 0;
    const dirent* raw = ::readdir(listing_->dir);
    if (raw == nullptr) {
      error_ = errno;
      return false;
    }
    if (IsDotOrDotDot(raw->d_name)) continue;
    // A view into readdir's own buffer, which the next call may overwrite: a name to be kept must
    // be copied.
    entry.name = std::string_view(raw->d_name);
    entry.kind = KindOf(Fd(), *raw);
    return true;
  }
}

UniqueFd OpenDirectoryAt(Descriptor parentFd, const char* name) noexcept {
  // Listing a directory updates its access time too.
  return OpenWithoutAtime(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace pelorin

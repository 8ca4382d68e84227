#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

#include "unique_fd.h"

namespace pelorin {

namespace {

struct FreeDeleter {
  void operator()(char* text) const noexcept { std::free(text); }
};

// Splits a path into its directory and last name: "a/b" gives "a" and "b",
// "b" gives "." and "b".
std::pair<std::string, std::string> Split(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// A link is followed only where its owner could have written the target
// anyway: this user's own, or root's (/dev/stdout). Another user's link in
// a shared directory is how a file of root's gets overwritten.
bool TrustedLink(const struct stat& link) noexcept { return link.st_uid == ::geteuid() || link.st_uid == 0; }

// A name AsideName could have given.
bool IsAsideName(std::string_view name) noexcept {
  constexpr std::string_view kPrefix = ".pelorin-";
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() != kPrefix.size() + 16 + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
    return false;
  const std::string_view digits = name.substr(kPrefix.size(), 16);
  return digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Whether `name` in `directory` is still the file open as `file`.
bool StillNamed(int directory, const char* name, int file) noexcept {
  struct stat named {};
  struct stat open {};
  return ::fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(file, &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Files aside left by runs that were killed (SIGKILL, a power loss), never
// to be put in place: removed where they are this user's own and no run
// holds them. A run holds its file's lock from the moment it makes it to
// the moment it is renamed or removed, so a file in use is never taken.
void RemoveLeftAside(int directory) noexcept {
  const int listed = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  DIR* const stream = ::fdopendir(listed);
  if (stream == nullptr) {
    ::close(listed);
    return;
  }
  const uid_t self = ::geteuid();
  while (const dirent* entry = ::readdir(stream)) {
    if (!IsAsideName(entry->d_name)) continue;
    struct stat seen {};
    if (::fstatat(directory, entry->d_name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
        seen.st_uid != self)
      continue;
    const UniqueFd left(::openat(directory, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // Locked by us, and still the file at the name: no run has it, and
    // none can take it meanwhile (a run checks its own name once locked).
    if (left && ::flock(left.Get(), LOCK_EX | LOCK_NB) == 0 && StillNamed(directory, entry->d_name, left.Get()))
      ::unlinkat(directory, entry->d_name, 0);
  }
  ::closedir(stream);
}

}  // namespace

struct OutputFile::Native {
  UniqueFd directory;  // where the file aside is made and renamed
  std::string name;    // the target's, in `directory`
  std::string aside;   // the file aside's, in `directory`
  UniqueFd held;       // the file aside, locked while it is there
};

OutputFile::OutputFile() : native_(std::make_unique<Native>()) {}

OutputFile::~OutputFile() { Discard(); }

std::FILE* OutputFile::StandardOutput() noexcept { return stdout; }

bool OutputFile::OpenTarget(const std::string& path) {
  if (path.empty() || path.back() == '/') {
    errno = path.empty() ? ENOENT : EISDIR;
    return false;
  }
  std::string target = path;
  struct stat seen {};
  const bool linked = ::lstat(path.c_str(), &seen) == 0 && S_ISLNK(seen.st_mode);
  if (linked && !TrustedLink(seen)) {
    errno = EPERM;
    return false;
  }
  if (::stat(path.c_str(), &seen) == 0) {
    if (S_ISDIR(seen.st_mode)) {
      errno = EISDIR;
      return false;
    }
    if (!S_ISREG(seen.st_mode)) {
      if (replacingOnly_) {
        errno = EINVAL;
        return false;
      }
      // A device, FIFO, terminal or pipe (/dev/stdout): written in place,
      // never created or cut.
      UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
      if (!fd) return false;
      stream_ = ::fdopen(fd.Get(), "wb");
      if (stream_ == nullptr) return false;
      fd.Release();
      ownsStream_ = true;
      return true;
    }
    if (linked) {  // the file it leads to is replaced, beside itself
      const std::unique_ptr<char, FreeDeleter> real(::realpath(path.c_str(), nullptr));
      if (!real) return false;
      target = real.get();
    }
  } else if (errno != ENOENT || linked) {
    return false;  // nothing is made through a link to nowhere
  }
  Native& out = *native_;
  auto [directory, name] = Split(target);
  out.directory = UniqueFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!out.directory) return false;
  out.name = std::move(name);
  if (std::optional<FileIdentity> replaced = IdentifyAt(out.directory.Get(), out.name.c_str());
      replaced && replaced->isRegular)
    replaced_ = replaced;
  RemoveLeftAside(out.directory.Get());
  // Made only where nothing stood, and never through a link; held locked
  // while it is ours, so that no other run takes it for one left behind.
  // Where another run took it in the moment before the lock, it is gone
  // from its name, and another is made.
  UniqueFd made;
  for (int attempt = 0; attempt < 16 && !made; ++attempt) {
    out.aside = AsideName();
    made = UniqueFd(
        ::openat(out.directory.Get(), out.aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!made && errno != EEXIST) return false;
    // Where no lock can be had, no other run can have one either: nothing
    // takes it.
    if (made && ::flock(made.Get(), LOCK_EX) == 0 && !StillNamed(out.directory.Get(), out.aside.c_str(), made.Get()))
      made.Reset();
  }
  if (!made) return false;
  // The lock is held by a descriptor of its own until the file is in place
  // or removed: the stream is closed before the rename.
  out.held = UniqueFd(::fcntl(made.Get(), F_DUPFD_CLOEXEC, 0));
  if (!out.held) {
    ::unlinkat(out.directory.Get(), out.aside.c_str(), 0);
    return false;
  }
  aside_ = true;
  madeAside_ = IdentifyFd(made.Get());
  stream_ = ::fdopen(made.Get(), "wb");
  if (stream_ == nullptr) {
    const int error = errno;
    made.Reset();
    Discard();
    errno = error;
    return false;
  }
  made.Release();
  ownsStream_ = true;
  return true;
}

bool OutputFile::SyncAside() noexcept { return ::fsync(::fileno(stream_)) == 0; }

bool OutputFile::PutAsideInPlace() noexcept {
  Native& out = *native_;
  if (::renameat(out.directory.Get(), out.aside.c_str(), out.directory.Get(), out.name.c_str()) != 0) return false;
  out.held.Reset();
  // The rename itself on the device. Some file systems cannot sync a
  // directory (EINVAL); the file is in place all the same.
  return ::fsync(out.directory.Get()) == 0 || errno == EINVAL;
}

void OutputFile::RemoveAside() noexcept {
  ::unlinkat(native_->directory.Get(), native_->aside.c_str(), 0);
  native_->held.Reset();
}

}  // namespace pelorin

#include "output_file.h"

#include <fcntl.h>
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

}  // namespace

struct OutputFile::Native {
  UniqueFd directory;  // where the file aside is made and renamed
  std::string name;    // the target's, in `directory`
  std::string aside;   // the file aside's, in `directory`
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
  // Made only where nothing stood, and never through a link.
  UniqueFd made;
  for (int attempt = 0; attempt < 16 && !made; ++attempt) {
    out.aside = AsideName();
    made = UniqueFd(
        ::openat(out.directory.Get(), out.aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!made && errno != EEXIST) return false;
  }
  if (!made) return false;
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
  const Native& out = *native_;
  if (::renameat(out.directory.Get(), out.aside.c_str(), out.directory.Get(), out.name.c_str()) != 0) return false;
  // The rename itself on the device. Some file systems cannot sync a
  // directory (EINVAL); the file is in place all the same.
  return ::fsync(out.directory.Get()) == 0 || errno == EINVAL;
}

void OutputFile::RemoveAside() noexcept { ::unlinkat(native_->directory.Get(), native_->aside.c_str(), 0); }

}  // namespace pelorin

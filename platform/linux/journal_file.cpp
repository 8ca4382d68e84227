#include "journal_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace pelorin {

namespace {

// The user's home: $HOME where it is this user's own, else the password
// database's (sudo may keep the home of the user who called it).
std::string HomeDirectory() {
  struct stat seen {};
  if (const char* home = std::getenv("HOME");
      home != nullptr && home[0] == '/' && ::stat(home, &seen) == 0 && seen.st_uid == ::geteuid())
    return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/')
    return {};
  return found->pw_dir;
}

// A directory, with what leads to it, made where missing: private where made.
bool MakeDirectories(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

// A regular file of this user's own: anything else there is refused.
bool OwnRegularFile(Descriptor fd) noexcept {
  struct stat seen {};
  if (::fstat(fd, &seen) != 0) return false;
  if (!S_ISREG(seen.st_mode) || seen.st_uid != ::geteuid()) {
    errno = EPERM;
    return false;
  }
  return true;
}

}  // namespace

// Where the XDG base directories keep state that outlives a run.
std::string JournalFile::Directory() {
  std::string base;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    base = state;
  } else {
    const std::string home = HomeDirectory();
    if (home.empty()) {
      errno = ENOENT;
      return {};
    }
    base = home + "/.local/state";
  }
  std::string directory = base + "/pelorin";
  if (!MakeDirectories(directory)) return {};
  struct stat seen {};
  if (::lstat(directory.c_str(), &seen) != 0) return {};
  if (!S_ISDIR(seen.st_mode) || seen.st_uid != ::geteuid() || (seen.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    errno = EPERM;
    return {};
  }
  return directory;
}

std::optional<std::string> JournalFile::Read(const std::string& path) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return std::nullopt;
  if (!OwnRegularFile(file.Get())) return std::nullopt;
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

bool JournalFile::Create(const std::string& path, std::string_view text) {
  // The directory is this user's alone: what stands at the name is ours to
  // remove, and nobody can put a link there meanwhile.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  UniqueFd made(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  return made && Opened(std::move(made), path) && Write(text);
}

bool JournalFile::Continue(const std::string& path, std::uint64_t keep) {
  UniqueFd kept(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!kept || !OwnRegularFile(kept.Get())) return false;
  if (::ftruncate(kept.Get(), static_cast<off_t>(keep)) != 0 ||
      ::lseek(kept.Get(), static_cast<off_t>(keep), SEEK_SET) < 0)
    return false;
  return Opened(std::move(kept), path);
}

bool JournalFile::Write(std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t written = ::write(file_.Get(), text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool JournalFile::Sync() noexcept {
  if (::fdatasync(file_.Get()) != 0) return false;
  if (entrySynced_) return true;
  const std::size_t slash = path_.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
  const UniqueFd entry(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Some file systems cannot sync a directory: the data is there all the same.
  entrySynced_ = entry && (::fsync(entry.Get()) == 0 || errno == EINVAL);
  return entrySynced_;
}

void JournalFile::Remove() noexcept {
  if (!file_) return;
  file_.Reset();
  identity_.reset();
  ::unlink(path_.c_str());
}

namespace {

struct FreeDeleter {
  void operator()(char* text) const noexcept { std::free(text); }
};

std::optional<std::string> RealPath(const std::string& path) {
  const std::unique_ptr<char, FreeDeleter> real(::realpath(path.c_str(), nullptr));
  if (!real) return std::nullopt;
  return std::string(real.get());
}

// The path as given, made full: where it cannot be resolved.
std::string Joined(const std::string& path) {
  if (path.starts_with('/')) return path;
  std::vector<char> here(4096);
  while (::getcwd(here.data(), here.size()) == nullptr) {
    if (errno != ERANGE) return path;
    here.resize(here.size() * 2);
  }
  std::string full = here.data();
  if (!full.ends_with('/')) full += '/';
  return full + path;
}

}  // namespace

std::string FullPath(const std::string& path) {
  if (std::optional<std::string> real = RealPath(path)) return *real;
  // A manifest yet to be written: its directory's real path, and its name.
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (!name.empty() && name != "." && name != "..") {
    if (std::optional<std::string> real = RealPath(directory))
      return real->ends_with('/') ? *real + name : *real + '/' + name;
  }
  return Joined(path);
}

}  // namespace pelorin

// The floor for reading a tree through the system's cache, and the naive
// reader the scan must beat: N threads (8 unless --threads says), each
// taking the directory pushed last (so the walk goes depth first), listing
// it, handing its subdirectories to the others, and for each regular file
// doing openat, statx, pread until the size statx gave is read, and close.
// Nothing is done with the bytes, nothing is ordered, nothing is handed
// over. Reads in BYTES at a time (--buffer; 128 KiB, as cat does). Prints
// "files=F bytes=B errors=E seconds=S"; exit status 0 when every file and
// directory was read, 1 when one was not, 2 for bad usage.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "unique_fd.h"

namespace {

// The directories waiting to be listed, as paths below the root, and how
// many threads are still listing one (and so may push more).
class DirectoryStack {
 public:
  explicit DirectoryStack(std::string first) { waiting_.push_back(std::move(first)); }

  // The directory pushed last, or nothing once none waits and no thread can
  // push another.
  std::optional<std::string> Take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !waiting_.empty() || listing_ == 0; });
    if (waiting_.empty()) return std::nullopt;
    std::string path = std::move(waiting_.back());
    waiting_.pop_back();
    ++listing_;
    return path;
  }

  // What one listing found, and that its thread is done with it.
  void Finish(std::vector<std::string> found) {
    {
      const std::scoped_lock lock(mutex_);
      for (auto it = found.rbegin(); it != found.rend(); ++it) waiting_.push_back(std::move(*it));
      --listing_;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> waiting_;
  unsigned listing_ = 0;
};

struct Counts {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t errors = 0;
};

struct CloseDirectory {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

pelorin::UniqueFd OpenAt(int dirFd, const char* name, int flags) {
  pelorin::UniqueFd fd(::openat(dirFd, name, flags | O_NOATIME));
  if (!fd && errno == EPERM) fd.Reset(::openat(dirFd, name, flags));  // not the owner: as the scan does
  return fd;
}

void ReadFile(int dirFd, const char* name, std::vector<char>& buffer, Counts& counts) {
  const pelorin::UniqueFd fd = OpenAt(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  struct statx sx {};
  if (!fd || ::statx(fd.Get(), "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE | STATX_MTIME, &sx) != 0) {
    ++counts.errors;
    return;
  }
  ++counts.files;
  std::uint64_t at = 0;
  for (;;) {
    const ssize_t got = ::pread(fd.Get(), buffer.data(), buffer.size(), static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ++counts.errors;
      return;
    }
    at += static_cast<std::uint64_t>(got);
    if (got == 0 || at >= sx.stx_size) break;  // a tiny file takes one pread
  }
  counts.bytes += at;
}

void List(int root, const std::string& path, std::vector<char>& buffer, Counts& counts, DirectoryStack& stack) {
  std::vector<std::string> subdirectories;
  pelorin::UniqueFd opened = OpenAt(root, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  const std::unique_ptr<DIR, CloseDirectory> dir(opened ? ::fdopendir(opened.Get()) : nullptr);
  if (dir) (void)opened.Release();  // closedir closes it now
  if (!dir) {
    ++counts.errors;
    stack.Finish({});
    return;
  }
  const int fd = ::dirfd(dir.get());
  std::vector<std::string> files;
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      type = ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ? DT_UNKNOWN
             : S_ISDIR(st.st_mode)                                       ? DT_DIR
             : S_ISREG(st.st_mode)                                       ? DT_REG
                                                                         : DT_UNKNOWN;
    }
    if (type == DT_DIR) subdirectories.push_back(path + "/" + entry->d_name);
    if (type == DT_REG) files.emplace_back(name);
  }
  if (errno != 0) ++counts.errors;
  // The subdirectories first, so that idle threads have them while this one
  // reads the files.
  stack.Finish(std::move(subdirectories));
  for (const std::string& name : files) ReadFile(fd, name.c_str(), buffer, counts);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = 8;
  std::size_t bufferBytes = std::size_t{128} * 1024;
  int arg = 1;
  for (; arg + 1 < argc; ++arg) {
    const std::string_view option = argv[arg];
    if (option == "--threads" && arg + 2 < argc) {
      threads = static_cast<unsigned>(std::strtoul(argv[++arg], nullptr, 10));
    } else if (option == "--buffer" && arg + 2 < argc) {
      bufferBytes = std::strtoul(argv[++arg], nullptr, 10);
    } else {
      break;
    }
  }
  if (arg + 1 != argc || threads == 0 || threads > 1024 || bufferBytes == 0) {
    std::fprintf(stderr, "usage: bare_walker [--threads N] [--buffer BYTES] DIR\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const pelorin::UniqueFd root(::open(argv[arg], O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) {
    std::perror(argv[arg]);
    return 1;
  }
  DirectoryStack stack(".");
  std::vector<Counts> counts(threads);
  {
    std::vector<std::jthread> workers;
    for (unsigned i = 0; i < threads; ++i) {
      workers.emplace_back([&, i] {
        std::vector<char> buffer(bufferBytes);
        while (const std::optional<std::string> path = stack.Take()) List(root.Get(), *path, buffer, counts[i], stack);
      });
    }
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  Counts total;
  for (const Counts& each : counts) {
    total.files += each.files;
    total.bytes += each.bytes;
    total.errors += each.errors;
  }
  std::printf("files=%llu bytes=%llu errors=%llu seconds=%.3f\n", static_cast<unsigned long long>(total.files),
              static_cast<unsigned long long>(total.bytes), static_cast<unsigned long long>(total.errors),
              elapsed.count());
  return total.errors == 0 ? 0 : 1;
}

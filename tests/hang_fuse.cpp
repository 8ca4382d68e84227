// A FUSE file system for the tests that stops answering on request, as a
// network drive whose server went away does: "file" and "dir/inner" read
// normally until the daemon gets SIGUSR1; from then on every request waits
// forever. Killing the daemon fails the waiting requests.
// Usage: hang_fuse -f -s MOUNTPOINT
#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

volatile sig_atomic_t hung = 0;

constexpr std::string_view kFile = "the contents of a file on a drive that will stop answering\n";
constexpr std::string_view kInner = "inner\n";

void OnHang(int /*signal*/) { hung = 1; }

void WaitWhileHung() {
  while (hung != 0) ::pause();
}

int GetAttr(const char* path, struct stat* st, fuse_file_info* /*fi*/) {
  WaitWhileHung();
  std::memset(st, 0, sizeof *st);
  const std::string_view name(path);
  if (name == "/" || name == "/dir") {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
  } else if (name == "/file" || name == "/dir/inner") {
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(name == "/file" ? kFile.size() : kInner.size());
  } else {
    return -ENOENT;
  }
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/, fuse_file_info* /*fi*/,
            fuse_readdir_flags /*flags*/) {
  WaitWhileHung();
  const std::string_view name(path);
  const auto none = static_cast<fuse_fill_dir_flags>(0);
  fill(buffer, ".", nullptr, 0, none);
  fill(buffer, "..", nullptr, 0, none);
  if (name == "/") {
    fill(buffer, "file", nullptr, 0, none);
    fill(buffer, "dir", nullptr, 0, none);
  } else if (name == "/dir") {
    fill(buffer, "inner", nullptr, 0, none);
  } else {
    return -ENOENT;
  }
  return 0;
}

int Open(const char* /*path*/, fuse_file_info* fi) {
  WaitWhileHung();
  fi->direct_io = 1;
  return 0;
}

int OpenDir(const char* /*path*/, fuse_file_info* /*fi*/) {
  WaitWhileHung();
  return 0;
}

int StatFs(const char* /*path*/, struct statvfs* st) {
  WaitWhileHung();
  std::memset(st, 0, sizeof *st);
  st->f_bsize = st->f_frsize = 4096;
  st->f_blocks = 1024;
  st->f_bfree = st->f_bavail = 512;
  return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* /*fi*/) {
  WaitWhileHung();
  const std::string_view data = std::string_view(path) == "/file" ? kFile : kInner;
  if (offset >= static_cast<off_t>(data.size())) return 0;
  const size_t n = std::min(size, data.size() - static_cast<size_t>(offset));
  std::memcpy(buffer, data.data() + offset, n);
  return static_cast<int>(n);
}

}  // namespace

int main(int argc, char** argv) {
  struct sigaction action {};
  action.sa_handler = OnHang;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGUSR1, &action, nullptr);
  fuse_operations operations{};
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.opendir = OpenDir;
  operations.statfs = StatFs;
  operations.read = Read;
  return fuse_main(argc, argv, &operations, nullptr);
}

// A FUSE file system for the tests whose one file "h" never answers a read,
// as a network drive whose server went away does, listed after a file that
// decides the scan first. Layouts, by the first argument:
//   fail-then-hang: "a", which no one may open, then "h";
//   big-then-hang:  "big", 64 GiB of zeros that read normally, then "h".
// The hanging reads end only when the daemon is killed, which fails them.
// Usage: stall_fuse LAYOUT -f MOUNTPOINT (not -s: others answer meanwhile)
#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

bool bigFirst = false;

constexpr off_t kBig = off_t{64} << 30;
constexpr off_t kHanging = 1000;  // less than a chunk: one reader waits on it

std::string_view FirstName() { return bigFirst ? "big" : "a"; }

int GetAttr(const char* path, struct stat* st, fuse_file_info* /*fi*/) {
  std::memset(st, 0, sizeof *st);
  const std::string_view name(path);
  if (name == "/") {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (name.substr(1) != FirstName() && name != "/h") return -ENOENT;
  st->st_mode = S_IFREG | 0644;
  st->st_nlink = 1;
  st->st_size = name == "/big" ? kBig : name == "/a" ? 100 : kHanging;
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/, fuse_file_info* /*fi*/,
            fuse_readdir_flags /*flags*/) {
  if (std::string_view(path) != "/") return -ENOENT;
  const auto none = static_cast<fuse_fill_dir_flags>(0);
  fill(buffer, ".", nullptr, 0, none);
  fill(buffer, "..", nullptr, 0, none);
  fill(buffer, FirstName().data(), nullptr, 0, none);
  fill(buffer, "h", nullptr, 0, none);
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  if (std::string_view(path) == "/a") return -EACCES;
  fi->direct_io = 1;
  return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* /*fi*/) {
  if (std::string_view(path) == "/h") {
    for (;;) ::pause();  // never answers
  }
  if (offset >= kBig) return 0;
  const auto n = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(size), kBig - offset));
  std::memset(buffer, 0, n);
  return static_cast<int>(n);
}

int StatFs(const char* /*path*/, struct statvfs* st) {
  std::memset(st, 0, sizeof *st);
  st->f_bsize = st->f_frsize = 4096;
  st->f_blocks = 1 << 24;
  st->f_bfree = st->f_bavail = 1 << 23;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  bigFirst = std::string_view(argv[1]) == "big-then-hang";
  std::vector<char*> rest{argv[0]};
  rest.insert(rest.end(), argv + 2, argv + argc);
  fuse_operations operations{};
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.read = Read;
  operations.statfs = StatFs;
  return fuse_main(static_cast<int>(rest.size()), rest.data(), &operations, nullptr);
}

// A tiny FUSE file system for the tests: "before" reads normally; "failing"
// is 1 MiB whose first 560 KiB read normally and whose reads from there on
// fail with EIO, as a dying disk's would. 560 KiB is a block edge but no
// edge of a larger read. Usage: eio_fuse MOUNTPOINT
#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

constexpr off_t kFailingSize = 1 << 20;
constexpr off_t kFailFrom = 560 << 10;
constexpr off_t kBeforeSize = 100;

int GetAttr(const char* path, struct stat* st, fuse_file_info* /*fi*/) {
  std::memset(st, 0, sizeof *st);
  const std::string_view name(path);
  if (name == "/") {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
  } else if (name == "/before" || name == "/failing") {
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    st->st_size = name == "/before" ? kBeforeSize : kFailingSize;
  } else {
    return -ENOENT;
  }
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/, fuse_file_info* /*fi*/,
            fuse_readdir_flags /*flags*/) {
  if (std::string_view(path) != "/") return -ENOENT;
  for (const char* name : {".", "..", "before", "failing"})
    fill(buffer, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int Open(const char* /*path*/, fuse_file_info* fi) {
  fi->direct_io = 1;  // every read(2) reaches Read() as it was made
  return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* /*fi*/) {
  const bool failing = std::string_view(path) == "/failing";
  const off_t length = failing ? kFailingSize : kBeforeSize;
  if (failing && offset + static_cast<off_t>(size) > kFailFrom) return -EIO;
  if (offset >= length) return 0;
  const size_t n = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(size), length - offset));
  for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>((offset + static_cast<off_t>(i)) & 0xFF);
  return static_cast<int>(n);
}

}  // namespace

int main(int argc, char** argv) {
  fuse_operations operations{};
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.read = Read;
  return fuse_main(argc, argv, &operations, nullptr);
}

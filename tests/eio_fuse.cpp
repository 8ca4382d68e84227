// A tiny FUSE file system for the tests: "before" reads normally; "failing"
// is 1 MiB whose first 560 KiB read normally and whose reads from there on
// fail with EIO, as a dying disk's would. 560 KiB is a block edge but no
// edge of a larger read. With --holes, "failing" is 64 MiB with data only
// in its first MiB and from 32 MiB on (holes elsewhere, as SEEK_DATA and
// SEEK_HOLE tell), and its reads fail 560 KiB into that second run.
// Usage: eio_fuse [--holes] MOUNTPOINT [FUSE OPTIONS]
#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

constexpr off_t kMiB = 1 << 20;
constexpr off_t kBeforeSize = 100;

// The failing file as this run serves it.
struct Failing {
  off_t size = kMiB;
  off_t failFrom = 560 << 10;
  bool holes = false;  // data only in [0, 1 MiB) and [32 MiB, 33 MiB)
};
Failing failing;

bool InData(off_t at) { return !failing.holes || at < kMiB || (at >= 32 * kMiB && at < 33 * kMiB); }

int GetAttr(const char* path, struct stat* st, fuse_file_info* /*fi*/) {
  std::memset(st, 0, sizeof *st);
  const std::string_view name(path);
  if (name == "/") {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
  } else if (name == "/before" || name == "/failing") {
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    st->st_size = name == "/before" ? kBeforeSize : failing.size;
    // Fewer blocks than the size needs: holes to look for.
    st->st_blocks = name == "/failing" && failing.holes ? 2 * kMiB / 512 : st->st_size / 512;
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
  const bool isFailing = std::string_view(path) == "/failing";
  const off_t length = isFailing ? failing.size : kBeforeSize;
  if (isFailing && offset < failing.size && offset + static_cast<off_t>(size) > failing.failFrom) return -EIO;
  if (offset >= length) return 0;
  const size_t n = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(size), length - offset));
  for (size_t i = 0; i < n; ++i) {
    const off_t at = offset + static_cast<off_t>(i);
    buffer[i] = InData(at) ? static_cast<char>(at & 0xFF) : '\0';
  }
  return static_cast<int>(n);
}

// SEEK_DATA and SEEK_HOLE over the failing file's runs.
off_t Seek(const char* path, off_t offset, int whence, fuse_file_info* /*fi*/) {
  const off_t size = std::string_view(path) == "/failing" ? failing.size : kBeforeSize;
  if (whence != SEEK_DATA && whence != SEEK_HOLE) return -EINVAL;
  if (offset >= size) return -ENXIO;
  if (!failing.holes || std::string_view(path) != "/failing") return whence == SEEK_DATA ? offset : size;
  if (whence == SEEK_DATA) {
    if (InData(offset)) return offset;
    return offset < 32 * kMiB ? 32 * kMiB : -ENXIO;
  }
  if (!InData(offset)) return offset;
  return offset < kMiB ? kMiB : 33 * kMiB;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--holes") {
    failing = Failing{64 * kMiB, 32 * kMiB + (560 << 10), true};
    argv[1] = argv[0];  // the program name, for fuse_main
    --argc;
    ++argv;
  }
  fuse_operations operations{};
  operations.lseek = Seek;
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.read = Read;
  return fuse_main(argc, argv, &operations, nullptr);
}

// A FUSE file system for the tests with a file that decides the scan first,
// listed before one whose reads are slow or never answer, as a network
// drive whose server went away does. Layouts, by the first argument:
//   fail-then-hang: "a", which no one may open, then "h" (1000 bytes);
//   big-then-hang:  "big", 64 GiB of zeros that read normally, then "h";
//   fail-then-slow: "a", 3 MiB whose reads fail with EIO from 1 MiB on,
//                   then "s", 64 MiB whose every read takes 200 ms;
//   fail-then-hung: "a" as in fail-then-slow, then "h", 64 MiB;
//   hung:           "h" alone, 64 MiB;
//   hung-lookup:    "h" as in hung, and no name but the root's is ever
//                   looked up: every other stat never answers;
//   dead:           "h" as in hung; on SIGUSR1 the whole drive stops
//                   answering, every request of any kind;
//   eio-in-a-tree:  "a" (10,000 bytes), then "b" as "a" of fail-then-slow,
//                   then "c" (10,000 bytes): a dying disk's one bad file;
//   slow:           "s", 1 MiB whose every read takes 200 ms: a scan that
//                   lasts a known while however fast the machine is;
//   plain:          "a" to "f", 10,000 bytes each: a drive with nothing
//                   wrong, which cannot tell where its files lie;
//   held-K:         a drive of few large files: "f00" to "f39", 4 MiB each,
//                   whose K-th (from 0) is held: its reads wait until
//                   SIGUSR2 lets them go, as if the drive were slow there;
//   slow-tree:      "s00" to "s63", 1 MiB each, whose every read takes
//                   200 ms: a drive that takes seconds to read however
//                   fast the machine is, its files' numbers kept as
//                   held-K's are.
// The first two, "slow" and "slow-tree" serve every read as it is made (direct I/O); the others
// through the page cache and the kernel's read-ahead, as most drives do.
// Reads of "h" end only when the daemon is killed, which fails them.
// Usage: stall_fuse LAYOUT -f MOUNTPOINT (not -s: others answer meanwhile;
// libfuse's default of 10 threads answers, as on most FUSE drives)
#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr off_t kMiB = off_t{1} << 20;

struct File {
  std::string_view name;
  off_t size;
  bool unopenable = false;
  off_t failFrom = -1;  // reads from here on fail with EIO
  bool slow = false;
  bool hangs = false;
  bool held = false;  // reads wait for SIGUSR2
};

struct Layout {
  std::string_view name;
  std::vector<File> files;
  bool directIo;
  bool lookupsHang = false;
};

const std::vector<Layout> kLayouts = {
    {"fail-then-hang", {{"a", 100, true}, {"h", 1000, false, -1, false, true}}, true},
    {"big-then-hang", {{"big", off_t{64} << 30}, {"h", 1000, false, -1, false, true}}, true},
    {"fail-then-slow", {{"a", 3 * kMiB, false, kMiB}, {"s", 64 * kMiB, false, -1, true}}, false},
    {"fail-then-hung", {{"a", 3 * kMiB, false, kMiB}, {"h", 64 * kMiB, false, -1, false, true}}, false},
    {"hung", {{"h", 64 * kMiB, false, -1, false, true}}, false},
    {"hung-lookup", {{"h", 64 * kMiB, false, -1, false, true}}, false, true},
    {"dead", {{"h", 64 * kMiB, false, -1, false, true}}, false},
    {"eio-in-a-tree", {{"a", 10000}, {"b", 3 * kMiB, false, kMiB}, {"c", 10000}}, false},
    {"slow", {{"s", kMiB, false, -1, true}}, true},
    {"plain", {{"a", 10000}, {"b", 10000}, {"c", 10000}, {"d", 10000}, {"e", 10000}, {"f", 10000}}, false},
};

const Layout* layout = nullptr;
volatile sig_atomic_t dead = 0;
volatile sig_atomic_t released = 0;

void OnDeath(int /*signal*/) { dead = 1; }
void OnRelease(int /*signal*/) { released = 1; }

// The held-K layout: its names live as long as the daemon.
constexpr int kHeldFiles = 40;
std::vector<std::string> heldNames;
Layout heldLayout{"held", {}, false};

const Layout* HeldLayout(std::string_view name) {
  if (!name.starts_with("held-")) return nullptr;
  const std::string_view number = name.substr(5);
  int held = -1;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), held);
  if (error != std::errc() || end != number.data() + number.size() || held < 0 || held >= kHeldFiles) return nullptr;
  for (int i = 0; i < kHeldFiles; ++i) heldNames.push_back((i < 10 ? "f0" : "f") + std::to_string(i));
  for (int i = 0; i < kHeldFiles; ++i) {
    File file{heldNames[static_cast<std::size_t>(i)], 4 * kMiB};
    file.held = i == held;
    heldLayout.files.push_back(file);
  }
  return &heldLayout;
}

// The slow-tree layout, made as held-K's is.
constexpr int kSlowTreeFiles = 64;
std::vector<std::string> slowNames;
Layout slowTreeLayout{"slow-tree", {}, true};

const Layout* SlowTreeLayout(std::string_view name) {
  if (name != slowTreeLayout.name) return nullptr;
  for (int i = 0; i < kSlowTreeFiles; ++i) slowNames.push_back((i < 10 ? "s0" : "s") + std::to_string(i));
  for (int i = 0; i < kSlowTreeFiles; ++i)
    slowTreeLayout.files.push_back({slowNames[static_cast<std::size_t>(i)], kMiB, false, -1, true});
  return &slowTreeLayout;
}

void WaitWhileDead() {
  while (dead != 0) ::pause();
}

const File* Find(std::string_view path) {
  if (path.empty() || path[0] != '/') return nullptr;
  for (const File& file : layout->files)
    if (file.name == path.substr(1)) return &file;
  return nullptr;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info* /*fi*/) {
  WaitWhileDead();
  std::memset(st, 0, sizeof *st);
  if (std::string_view(path) == "/") {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (layout->lookupsHang) {
    for (;;) ::pause();  // never answers
  }
  const File* file = Find(path);
  if (file == nullptr) return -ENOENT;
  st->st_mode = S_IFREG | 0644;
  st->st_nlink = 1;
  st->st_size = file->size;
  st->st_blocks = file->size / 512;
  // Each file's own number, the same for the mount's life: a resume knows
  // it by it (used where the layout asks for its numbers to be kept).
  st->st_ino = static_cast<ino_t>(file - layout->files.data()) + 2;
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/, fuse_file_info* /*fi*/,
            fuse_readdir_flags /*flags*/) {
  WaitWhileDead();
  if (std::string_view(path) != "/") return -ENOENT;
  const auto none = static_cast<fuse_fill_dir_flags>(0);
  fill(buffer, ".", nullptr, 0, none);
  fill(buffer, "..", nullptr, 0, none);
  for (const File& file : layout->files) fill(buffer, file.name.data(), nullptr, 0, none);
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  WaitWhileDead();
  const File* file = Find(path);
  if (file == nullptr) return -ENOENT;
  if (file->unopenable) return -EACCES;
  fi->direct_io = layout->directIo ? 1 : 0;
  return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* /*fi*/) {
  WaitWhileDead();
  const File* file = Find(path);
  if (file == nullptr) return -ENOENT;
  if (file->hangs) {
    for (;;) ::pause();  // never answers
  }
  while (file->held && released == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (file->slow) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (file->failFrom >= 0 && offset + static_cast<off_t>(size) > file->failFrom) return -EIO;
  if (offset >= file->size) return 0;
  const auto n = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(size), file->size - offset));
  std::memset(buffer, 0, n);
  return static_cast<int>(n);
}

void* Init(fuse_conn_info* /*connection*/, fuse_config* config) {
  config->use_ino = layout == &heldLayout || layout == &slowTreeLayout ? 1 : 0;
  return nullptr;
}

int StatFs(const char* /*path*/, struct statvfs* st) {
  WaitWhileDead();
  std::memset(st, 0, sizeof *st);
  st->f_bsize = st->f_frsize = 4096;
  st->f_blocks = 1 << 24;
  st->f_bfree = st->f_bavail = 1 << 23;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  for (const Layout& known : kLayouts)
    if (known.name == argv[1]) layout = &known;
  if (layout == nullptr) layout = HeldLayout(argv[1]);
  if (layout == nullptr) layout = SlowTreeLayout(argv[1]);
  if (layout == nullptr) return 2;
  struct sigaction action {};
  action.sa_handler = OnDeath;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGUSR1, &action, nullptr);
  action.sa_handler = OnRelease;
  ::sigaction(SIGUSR2, &action, nullptr);
  std::vector<char*> rest{argv[0]};
  rest.insert(rest.end(), argv + 2, argv + argc);
  fuse_operations operations{};
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.read = Read;
  operations.statfs = StatFs;
  operations.init = Init;
  return fuse_main(static_cast<int>(rest.size()), rest.data(), &operations, nullptr);
}

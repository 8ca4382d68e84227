#include "temp_tree.h"

#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include "unique_fd.h"

namespace pelorin::test {

namespace fs = std::filesystem;

namespace {

// Where a tree in memory goes: /dev/shm where it is a tmpfs.
fs::path MemoryDirectory() {
  struct statfs about {};
  if (::statfs("/dev/shm", &about) == 0 && about.f_type == TMPFS_MAGIC && ::access("/dev/shm", W_OK) == 0)
    return "/dev/shm";
  return fs::temp_directory_path();
}

}  // namespace

TempTree::TempTree(Room room) {
  const fs::path base = room == Room::kInMemory ? MemoryDirectory() : fs::temp_directory_path();
  std::string pattern = (base / "pelorin-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  if (room != Room::kForLongFiles) return;
  roomy_ = std::make_unique<RoomyMount>(root_);
  ready_ = roomy_->Mounted();
}

namespace {

// A file system of `kind` made in a sparse image of `size` beside `at` and
// mounted there. The image's name goes at once: the mount keeps it while it
// lasts, and unmounting it frees the loop device. False where it cannot be
// had here.
bool MountImage(const std::string& kind, const std::string& size, const fs::path& at) {
  const std::string image = at.string() + ".img";
  const std::string force = kind == "ext4" ? "-F" : "-f";
  const std::string make = "truncate -s " + size + " '" + image + "' && mkfs." + kind + " -q " + force + " '" + image +
                           "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + at.string() +
                           "' 2>/dev/null && chmod 755 '" + at.string() + "'";
  const bool made = std::system(make.c_str()) == 0;
  std::error_code ignored;
  fs::remove(image, ignored);
  return made;
}

}  // namespace

// btrfs: made and mounted in a fraction of a second, in a few MiB of an
// image that may claim terabytes, and it allocates a terabyte at once.
RoomyMount::RoomyMount(const fs::path& at) : at_(at) { mounted_ = ::geteuid() == 0 && MountImage("btrfs", "4T", at_); }

RoomyMount::~RoomyMount() { Unmount(); }

void RoomyMount::Unmount() {
  // Detached: a reader a test left behind may still hold a file. The loop
  // device goes with the last user of the mount.
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  mounted_ = false;
}

std::unique_ptr<ScopedMount> MountFileSystem(const char* type, const fs::path& at) {
  if (!CanMount()) return nullptr;
  const std::string kind(type);
  if (kind == "tmpfs") {
    auto mounted = std::make_unique<ScopedMount>("pelorin-test", at.string(), "tmpfs", "size=256m");
    return mounted->Mounted() ? std::move(mounted) : nullptr;
  }
  if (!MountImage(kind, "512M", at)) return nullptr;
  return std::make_unique<ScopedMount>(at.string());  // unmounts, and so frees the loop device
}

void OnEachFileSystem(const std::function<void(const char* type, const fs::path& dir)>& test) {
  for (const char* type : kFileSystemTypes) {
    TempTree tree;
    tree.Dir("mnt");
    const std::unique_ptr<ScopedMount> mounted = MountFileSystem(type, tree.Path("mnt"));
    if (!mounted) {
      std::printf("skipped on %s: cannot mount it here\n", type);
      continue;
    }
    test(type, tree.Path("mnt"));
  }
}

void MakeLongFile(const fs::path& path, std::int64_t size) {
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!fd || ::fallocate(fd.Get(), 0, 0, size) != 0) throw std::runtime_error("cannot allocate a long file");
  // btrfs counts the space as used only once its transaction commits, up
  // to half a minute later: a drive's used space, which a window's gauge
  // and the progress line measure against, must hold the file at once.
  if (::syncfs(fd.Get()) != 0) throw std::runtime_error("cannot commit a long file");
}

TempTree::~TempTree() {
  // Paths into a deep chain pass PATH_MAX: move its levels up to the root.
  UniqueFd top(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string current = "d";
  for (int i = 0; top && i < chainLevels_; ++i) {
    const UniqueFd level(::openat(top.Get(), current.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string flat = "flat" + std::to_string(i);
    if (!level || ::renameat(level.Get(), "d", top.Get(), flat.c_str()) != 0) break;
    current = flat;
  }
  std::error_code ignored;
  // Make everything removable again, whatever a test did to the modes.
  for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, ignored);
  }
  fs::permissions(root_, fs::perms::owner_all, ignored);
  fs::remove_all(root_, ignored);
  if (roomy_) {
    roomy_.reset();
    fs::remove(root_, ignored);
  }
}

void TempTree::Dir(std::string_view relative) const { fs::create_directories(Path(relative)); }

void TempTree::File(std::string_view relative, std::string_view contents) const {
  std::ofstream out(Path(relative), std::ios::binary);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) throw std::runtime_error("cannot write fixture file");
}

void TempTree::File(std::string_view relative, const std::vector<std::uint8_t>& contents) const {
  File(relative, std::string_view(reinterpret_cast<const char*>(contents.data()), contents.size()));
}

void TempTree::Sparse(std::string_view relative, std::int64_t size) const {
  const UniqueFd fd(::open(Path(relative).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!fd || ::ftruncate(fd.Get(), size) != 0) throw std::runtime_error("cannot make a sparse file");
}

void TempTree::LongFile(std::string_view relative, std::int64_t size) const {
  if (!roomy_) throw std::logic_error("a long file needs a tree with room for long files");
  MakeLongFile(Path(relative), size);
}

void TempTree::DeepChain(int levels, const std::function<void(int dirFd)>& fill) {
  UniqueFd dir(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (int level = 0; level < levels && dir; ++level) {
    fill(dir.Get());
    if (::mkdirat(dir.Get(), "d", 0755) != 0) throw std::runtime_error("cannot extend the chain");
    chainLevels_ = level + 1;
    dir = UniqueFd(::openat(dir.Get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (!dir) throw std::runtime_error("cannot open a level of the chain");
}

namespace {

// The mount a name lies on, by mount id (not st_dev: btrfs subvolumes have
// device numbers of their own, yet belong to the mount they sit in).
std::uint64_t MountOf(const fs::path& path, mode_t& mode) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MNT_ID, &sx) != 0)
    return 0;
  mode = sx.stx_mode;
  return sx.stx_mnt_id;
}

void Walk(const fs::path& dir, std::uint64_t mount, bool byName, Expected& out) {
  std::error_code error;
  fs::directory_iterator it(dir, error);
  if (error) return;
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(error)) entries.push_back(it->path());
  if (byName) {
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  }
  for (const fs::path& path : entries) {
    mode_t mode = 0;
    // Another mount, a directory or a file bind-mounted here, is another drive.
    if (MountOf(path, mode) != mount) continue;
    if (S_ISDIR(mode)) {
      Walk(path, mount, byName, out);
    } else if (S_ISREG(mode)) {
      std::ifstream in(path, std::ios::binary);
      char buffer[65536];
      while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        out.crc = static_cast<std::uint32_t>(
            crc32(out.crc, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(in.gcount())));
        out.bytes += in.gcount();
      }
    }
  }
}

}  // namespace

Expected ExpectedScan(const fs::path& root, bool byName) {
  mode_t mode = 0;
  const std::uint64_t mount = MountOf(root / ".", mode);
  if (mount == 0) throw std::runtime_error("cannot stat root");
  Expected out;
  Walk(root, mount, byName, out);
  return out;
}

ScopedMount::ScopedMount(const std::string& source, const std::string& target, const char* type, const char* options,
                         unsigned long flags)
    : target_(target) {
  mounted_ = ::mount(source.c_str(), target.c_str(), type, flags, options) == 0;
}

void ScopedMount::Unmount() {
  if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
  mounted_ = false;
}

namespace {

constexpr std::uint32_t kDacCaps = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

bool GetCaps(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, data) == 0;
}

bool SetCaps(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

ScopedNoDacOverride::ScopedNoDacOverride() {
  __user_cap_data_struct data[2]{};
  if (!GetCaps(data)) return;
  saved_[0] = data[0].effective;
  saved_[1] = data[1].effective;
  data[0].effective &= ~kDacCaps;
  changed_ = SetCaps(data);
}

ScopedNoDacOverride::~ScopedNoDacOverride() {
  if (!changed_) return;
  __user_cap_data_struct data[2]{};
  if (!GetCaps(data)) return;
  data[0].effective = saved_[0];
  data[1].effective = saved_[1];
  SetCaps(data);
}

bool CanMount() {
  if (::geteuid() != 0) return false;
  TempTree probe;
  if (::mount("pelorin-probe", probe.Root().c_str(), "tmpfs", 0, "size=1m") != 0) return false;
  ::umount2(probe.Root().c_str(), MNT_DETACH);
  return true;
}

}  // namespace pelorin::test

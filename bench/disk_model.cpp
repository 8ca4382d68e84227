// A spinning disk, modelled: serves one disk image read-through as the file
// "disk", and charges every read the time a single-head disk would take,
// sleeping it and adding it to a total. One request at a time; of those
// waiting, the one nearest the head goes first, as a drive's command queue
// has it. Where the head moves: 1 ms to settle, 15 ms x sqrt(distance /
// capacity), and half a turn at 7,200 rpm; then the transfer at 150 MB/s.
// A request a little further on the same track (less than a turn's worth
// of sectors) moves no head: it waits while the sectors between pass under
// it. A disk reads only what it is asked for: a request that goes on where
// the last one ended, or a little further, but comes after the disk fell
// idle has let its sector pass, and waits half a turn for it (a missed turn).
// Reading the file "stats" gives "SECONDS BYTES READS SEEKS MISSED" so far.
// Usage: disk_model IMAGE -f MOUNTPOINT (not -s: requests queue meanwhile)
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr double kSettleSeconds = 0.001;
constexpr double kFullStrokeSeconds = 0.015;
constexpr double kHalfTurnSeconds = 0.5 * 60.0 / 7200.0;
constexpr double kBytesPerSecond = 150e6;
// The sectors of one track: what passes under the head in a turn.
constexpr double kBytesPerTurn = kBytesPerSecond * 2 * kHalfTurnSeconds;

int image = -1;
std::uint64_t capacity = 0;

// The head, the queue of requests waiting for it, and the totals.
struct Disk {
  std::mutex mutex;
  std::condition_variable turn;
  struct Request {
    std::uint64_t id;
    std::uint64_t offset;
  };
  std::list<Request> waiting;
  std::uint64_t nextId = 0;
  std::uint64_t chosen = UINT64_MAX;  // the id of the request that goes next
  bool busy = false;
  bool idle = true;  // nothing was waiting when the last request ended
  std::uint64_t head = 0;
  double seconds = 0;
  std::uint64_t bytes = 0;
  std::uint64_t reads = 0;
  std::uint64_t seeks = 0;
  std::uint64_t missed = 0;

  // Under the lock: lets the waiting request nearest the head go next.
  void ChooseNext() {
    if (busy || chosen != UINT64_MAX || waiting.empty()) return;  // one chosen at a time
    const auto distance = [this](const Request& r) { return r.offset > head ? r.offset - head : head - r.offset; };
    auto nearest = waiting.begin();
    for (auto at = waiting.begin(); at != waiting.end(); ++at)
      if (distance(*at) < distance(*nearest)) nearest = at;
    chosen = nearest->id;
    waiting.erase(nearest);
    turn.notify_all();
  }
};
Disk disk;

// `late`: the request came after the disk fell idle.
double Charge(std::uint64_t offset, std::uint64_t size, bool late) {
  double seconds = static_cast<double>(size) / kBytesPerSecond;
  const bool onTrack = offset >= disk.head && static_cast<double>(offset - disk.head) < kBytesPerTurn;
  if (onTrack && late && disk.reads > 0) {
    seconds += kHalfTurnSeconds;
    ++disk.missed;
  } else if (onTrack) {
    seconds += static_cast<double>(offset - disk.head) / kBytesPerSecond;
  } else {
    const double distance = static_cast<double>(offset > disk.head ? offset - disk.head : disk.head - offset);
    seconds +=
        kSettleSeconds + kFullStrokeSeconds * std::sqrt(distance / static_cast<double>(capacity)) + kHalfTurnSeconds;
    ++disk.seeks;
  }
  return seconds;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info* /*fi*/) {
  std::memset(st, 0, sizeof *st);
  const std::string_view name(path);
  if (name == "/") {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
  } else if (name == "/disk") {
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(capacity);
  } else if (name == "/stats") {
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = 4096;
  } else {
    return -ENOENT;
  }
  return 0;
}

int ReadDir(const char* /*path*/, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/, fuse_file_info* /*fi*/,
            fuse_readdir_flags /*flags*/) {
  for (const char* name : {".", "..", "disk", "stats"}) fill(buffer, name, nullptr, 0, fuse_fill_dir_flags{});
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  if (std::string_view(path) == "/stats") fi->direct_io = 1;  // read anew every time
  return 0;
}

int ReadStats(char* buffer, size_t size, off_t offset) {
  std::string text;
  {
    const std::lock_guard lock(disk.mutex);
    char line[128];
    std::snprintf(line, sizeof line, "%.6f %llu %llu %llu %llu\n", disk.seconds,
                  static_cast<unsigned long long>(disk.bytes), static_cast<unsigned long long>(disk.reads),
                  static_cast<unsigned long long>(disk.seeks), static_cast<unsigned long long>(disk.missed));
    text = line;
  }
  if (offset >= static_cast<off_t>(text.size())) return 0;
  const size_t n = std::min(size, text.size() - static_cast<size_t>(offset));
  text.copy(buffer, n, static_cast<size_t>(offset));  // a read's bytes, not a C string
  return static_cast<int>(n);
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* /*fi*/) {
  if (std::string_view(path) == "/stats") return ReadStats(buffer, size, offset);
  const auto at = static_cast<std::uint64_t>(offset);
  double seconds = 0;
  {
    std::unique_lock lock(disk.mutex);
    const std::uint64_t id = disk.nextId++;
    const bool late = disk.idle;
    disk.idle = false;
    disk.waiting.push_back({id, at});
    disk.ChooseNext();
    disk.turn.wait(lock, [&] { return disk.chosen == id && !disk.busy; });
    disk.chosen = UINT64_MAX;
    disk.busy = true;
    seconds = Charge(at, size, late);
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const ssize_t n = ::pread(image, buffer, size, offset);
  {
    const std::lock_guard lock(disk.mutex);
    disk.seconds += seconds;
    disk.bytes += n > 0 ? static_cast<std::uint64_t>(n) : 0;
    ++disk.reads;
    disk.head = at + size;
    disk.busy = false;
    disk.idle = disk.waiting.empty();
    disk.ChooseNext();
  }
  return n < 0 ? -errno : static_cast<int>(n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  image = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (image < 0 || ::fstat(image, &st) != 0) return 1;
  capacity = static_cast<std::uint64_t>(st.st_size);
  std::vector<char*> rest{argv[0]};
  rest.insert(rest.end(), argv + 2, argv + argc);
  fuse_operations operations{};
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.read = Read;
  return fuse_main(static_cast<int>(rest.size()), rest.data(), &operations, nullptr);
}

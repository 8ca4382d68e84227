/*
 * Puts the whole process into a new child of its version 1 pids cgroup with a limit of one, so the
 * kernel refuses further threads, and moves it back on destruction.
 */
#include "thread_limit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace pelorin::test {

namespace {

constexpr const char* kPidsHierarchy = "/sys/fs/cgroup/pids";

bool WriteTo(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  // The flush hands the text to the kernel now, so a refused write shows in the stream's state
  // below.
  out << text << std::flush;
  return static_cast<bool>(out);
}

// This process's place in the (version 1) pids hierarchy, or "".
std::string CurrentPidsCgroup() {
  std::ifstream in("/proc/self/cgroup");
  for (std::string line; std::getline(in, line);) {
    // For "4:pids:/a" the colons are at 1 and 6, and "/a" is returned.
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first != std::string::npos && second != std::string::npos &&
        line.substr(first + 1, second - first - 1) == "pids")
      return line.substr(second + 1);
  }
  return {};
}

}  // namespace

ScopedThreadLimit::ScopedThreadLimit() {
  const std::string place = CurrentPidsCgroup();
  if (place.empty() || !std::filesystem::exists(std::string(kPidsHierarchy) + "/cgroup.procs")) return;
  home_ = std::string(kPidsHierarchy) + (place == "/" ? "" : place);
  own_ = home_ + "/pelorin-test-" + std::to_string(::getpid());
  if (::mkdir(own_.c_str(), 0755) != 0) return;
  // A limit below what the cgroup holds keeps what runs and refuses more.
  active_ = WriteTo(own_ + "/pids.max", "1") && WriteTo(own_ + "/cgroup.procs", std::to_string(::getpid()));
}

ScopedThreadLimit::~ScopedThreadLimit() {
  if (own_.empty()) return;
  // A cgroup that still holds a process cannot be removed, so the process leaves first.
  WriteTo(home_ + "/cgroup.procs", std::to_string(::getpid()));
  ::rmdir(own_.c_str());
}

}  // namespace pelorin::test

#include "idle_priority.h"

#include <dirent.h>
#include <linux/ioprio.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace pelorin {

namespace {

// The process's threads as the kernel lists them; where it cannot be
// listed, the calling thread alone (0).
std::vector<pid_t> Threads() {
  struct Closer {
    void operator()(DIR* listing) const noexcept { ::closedir(listing); }
  };
  const std::unique_ptr<DIR, Closer> listing(::opendir("/proc/self/task"));
  if (!listing) return {0};
  std::vector<pid_t> threads;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    pid_t id = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), id).ec == std::errc()) threads.push_back(id);
  }
  if (threads.empty()) threads.push_back(0);
  return threads;
}

}  // namespace

// Linux keeps all three per thread, and a thread made later takes its
// maker's: each thread there is now is set, and the ones to come inherit.
// SCHED_IDLE is what runs only on an otherwise idle processor; nice 19 is
// also set, so that ps and top show it, and so that the scheduler's class
// alone, where refused, still leaves the run at the lowest share.
std::optional<std::string> EnterIdlePriority() {
  std::string failed;
  const auto note = [&failed](const char* what, int error) {
    if (failed.find(what) != std::string::npos) return;
    if (!failed.empty()) failed += "; ";
    failed.append(what).append(": ").append(std::strerror(error));
  };
  const sched_param none{};
  for (const pid_t thread : Threads()) {
    if (::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, thread, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_IDLE, 0)) != 0 &&
        errno != ESRCH)
      note("the idle input class", errno);
    if (::sched_setscheduler(thread, SCHED_IDLE, &none) != 0 && errno != ESRCH) note("the idle scheduler", errno);
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), 19) != 0 && errno != ESRCH) note("nice 19", errno);
  }
  if (failed.empty()) return std::nullopt;
  return failed;
}

}  // namespace pelorin

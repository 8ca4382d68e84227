#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>

#include "read_plan.h"
#include "scan_outcome.h"
#include "unique_fd.h"

namespace pelorin::test {

// Runs `scan` in a child process, after `limit` (a resource limit to set
// there, or anything else the child alone must do); the child's exit status
// is what `scan` returns. The wait status, for WIFEXITED and the like.
inline int InChild(const std::function<void()>& limit, const std::function<int()>& scan) {
  const pid_t child = ::fork();
  if (child == 0) {
    limit();
    ::_exit(scan());
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child ? status : -1;
}

// A request to scan the directory at `root` with `plan`.
inline ScanRequest RequestFor(const std::filesystem::path& root, const ReadPlan& plan) {
  return RequestFor(UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), plan);
}

// A scan of `root` by this process as it stands: how it came out.
inline std::unique_ptr<Scanned> ScanHere(const std::filesystem::path& root, const ReadPlan& plan,
                                         const std::stop_source& stop) {
  auto scan = std::make_unique<Scanned>();
  RunInto(*scan, RequestFor(root, plan), stop.get_token());
  return scan;
}

}  // namespace pelorin::test

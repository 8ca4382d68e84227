#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>

#include "read_plan.h"
#include "scan_state.h"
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

// A scan of `root` by this process as it stands: the state it leaves.
inline std::unique_ptr<TScanState> ScanHere(const std::filesystem::path& root, const ReadPlan& plan,
                                            std::stop_source& stop) {
  auto state = std::make_unique<TScanState>();
  state->crc = 0xFFFFFFFFu;
  ScanFolder(UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), *state, stop, plan);
  return state;
}

}  // namespace pelorin::test

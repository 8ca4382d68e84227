/*
 * Starts a FUSE program as a child process and waits until its mount appears, so a test can use
 * the mount point once Mounted() is true. A pid_ above zero is a child not yet reaped, and signals
 * go out only then.
 */
#include "fuse_daemon.h"

#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>
#include <vector>

#include "mount_table.h"

extern char** environ;

namespace pelorin::test {

FuseDaemon::FuseDaemon(const std::string& program, std::string mountPoint, const std::vector<std::string>& arguments,
                       bool singleThreaded)
    : mountPoint_(std::move(mountPoint)) {
  // The directory already lies on some mount, so only a changed id shows that the daemon's own is
  // up.
  const std::uint64_t before = MountIdOf(mountPoint_.c_str());
  std::vector<std::string> args = {program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  args.emplace_back("-f");
  if (singleThreaded) args.emplace_back("-s");
  args.push_back(mountPoint_);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // These pointers reach into args, which must stay unchanged until the spawn.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    pid_ = -1;
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::uint64_t now = MountIdOf(mountPoint_.c_str());
    if (now != 0 && now != before) {
      mounted_ = true;
      return;
    }
    // A child that ended before mounting is reaped here; clearing pid_ keeps Kill from signalling
    // a reused process id.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void FuseDaemon::Signal(int signal) const {
  if (pid_ > 0) ::kill(pid_, signal);
}

void FuseDaemon::Kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
  mounted_ = false;
}

}  // namespace pelorin::test

#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace pelorin::test {

// A FUSE file system of the tests' own, run in the foreground as a child
// process for the length of a test; killed and unmounted on every path.
class FuseDaemon {
 public:
  // `arguments` go before the FUSE options; a daemon that must answer
  // other requests while one waits runs multi-threaded.
  FuseDaemon(const std::string& program, std::string mountPoint, const std::vector<std::string>& arguments = {},
             bool singleThreaded = true);
  ~FuseDaemon() { Kill(); }
  FuseDaemon(const FuseDaemon&) = delete;
  FuseDaemon& operator=(const FuseDaemon&) = delete;

  [[nodiscard]] bool Mounted() const { return mounted_; }
  void Signal(int signal) const;
  // Ends the daemon, which fails every request still waiting on it, and
  // detaches the mount.
  void Kill();

 private:
  std::string mountPoint_;
  pid_t pid_ = -1;
  bool mounted_ = false;
};

}  // namespace pelorin::test

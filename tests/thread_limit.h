#pragma once

#include <string>

namespace pelorin::test {

// While alive, this process can start no further thread: it is moved into a
// pids cgroup of its own whose limit is below the threads it has now. Inactive
// (and harmless) where no such cgroup can be made.
class ScopedThreadLimit {
 public:
  ScopedThreadLimit();
  ~ScopedThreadLimit();
  ScopedThreadLimit(const ScopedThreadLimit&) = delete;
  ScopedThreadLimit& operator=(const ScopedThreadLimit&) = delete;
  [[nodiscard]] bool Active() const { return active_; }

 private:
  std::string home_;  // the cgroup the process came from
  std::string own_;   // the one made for the limit
  bool active_ = false;
};

}  // namespace pelorin::test

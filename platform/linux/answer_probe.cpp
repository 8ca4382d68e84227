#include "answer_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "unique_fd.h"

namespace pelorin {

namespace {

// In the forked process: only system calls, as another thread may have held
// any lock at the fork. The asking process is a grandchild, adopted by init
// once the child ends, so that one left waiting is no zombie of ours; it
// keeps no descriptor of ours but the pipe, so it holds nothing open for
// anyone reading our output.
[[noreturn]] void AskAndAnswer(const char* path, int answer) noexcept {
  if (::fork() != 0) ::_exit(0);
  if (::dup2(answer, 0) != 0) ::_exit(1);
  if (::close_range(1, ~0U, 0) != 0) {
    for (int fd = 1; fd < 65536; ++fd) ::close(fd);
  }
  struct statfs st {};
  ::statfs(path, &st);  // any answer, an error too, is an answer
  const char answered = 1;
  [[maybe_unused]] const ssize_t written = ::write(0, &answered, 1);
  ::_exit(0);
}

}  // namespace

bool AnswersWithin(const std::string& path, std::chrono::milliseconds bound) noexcept {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return true;
  const UniqueFd reading(ends[0]);
  UniqueFd writing(ends[1]);
  const char* where = path.c_str();
  const pid_t child = ::fork();
  if (child == 0) AskAndAnswer(where, writing.Get());
  writing.Reset();
  if (child < 0) return true;
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  pollfd ready{reading.Get(), POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int n = ::poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (n > 0) return true;  // the answer, or an end without one: nothing was asked
    if (n == 0) return false;
    if (errno != EINTR) return true;
  }
}

}  // namespace pelorin

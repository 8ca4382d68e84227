// The read limit: the scan's own walk and 16384-byte reads over DIR, with
// nothing done with the bytes. Prints "bytes=N seconds=S"; exit status as
// scan_bench's.
#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "scan_state.h"
#include "volume_walker.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_baseline DIR\n");
    return 2;
  }
  auto state = std::make_unique<pelorin::TScanState>();
  std::atomic<bool> stop{false};
  const auto start = std::chrono::steady_clock::now();
  // On a thread of its own, as the scan's worker: a process with more than
  // one thread pays for shared descriptor tables on every system call, and
  // the baseline must pay the same.
  std::thread walker([&] {
    pelorin::ReadFolderWithoutCrc(pelorin::UniqueFd(::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC)), *state, stop);
  });
  walker.join();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("bytes=%lld read_error=%d seconds=%.3f\n", static_cast<long long>(state->byteCount.load()),
              state->readError ? 1 : 0, elapsed.count());
  return state->readError ? 1 : 0;
}

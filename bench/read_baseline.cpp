// The read limit: the scan's own walk and reads over DIR, with nothing done
// with the bytes. Reads as the scan would on that drive, or with one reader
// (--sequential) or N (--readers N). Prints "bytes=N read_error=E
// seconds=S"; exit status as scan_bench's.
#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>

#include "scan_state.h"
#include "volume_walker.h"

int main(int argc, char** argv) {
  std::optional<unsigned> readers;
  int arg = 1;
  for (; arg + 1 < argc; ++arg) {
    const std::string_view option = argv[arg];
    if (option == "--sequential") {
      readers = 1;
    } else if (option == "--readers" && arg + 2 < argc) {
      readers = static_cast<unsigned>(std::strtoul(argv[++arg], nullptr, 10));
    } else {
      break;
    }
  }
  if (arg + 1 != argc || readers == 0u) {
    std::fprintf(stderr, "usage: read_baseline [--sequential | --readers N] DIR\n");
    return 2;
  }
  const char* const dir = argv[arg];
  auto state = std::make_unique<pelorin::TScanState>();
  std::stop_source stop;
  const auto start = std::chrono::steady_clock::now();
  // On a thread of its own, as the scan's worker: a process with more than
  // one thread pays for shared descriptor tables on every system call, and
  // the baseline must pay the same.
  std::thread walker([&] {
    pelorin::UniqueFd root(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    pelorin::ReadPlan plan = pelorin::PlanForDrive(root.Get());
    if (readers) plan.readers = *readers;
    pelorin::ReadFolderWithoutCrc(std::move(root), *state, stop, plan);
  });
  walker.join();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("bytes=%lld read_error=%d seconds=%.3f\n", static_cast<long long>(state->byteCount.load()),
              state->readError ? 1 : 0, elapsed.count());
  return state->readError ? 1 : 0;
}

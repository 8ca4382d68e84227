// The read limit: the scan's own walk and reads over DIR, with nothing done
// with the bytes. Reads as the scan would on that drive, or with one reader
// (--sequential) or N (--readers N). Prints "bytes=N read_error=E
// seconds=S"; exit status as scan_bench's.
#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>

#include "scan.h"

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
  pelorin::ScanProgress progress;
  pelorin::ScanResult result;
  const auto start = std::chrono::steady_clock::now();
  // On a thread of its own, as the scan's worker: a process with more than
  // one thread pays for shared descriptor tables on every system call, and
  // the baseline must pay the same.
  std::thread walker([&] {
    pelorin::ScanRequest request;
    request.root = pelorin::UniqueFd(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    request.rootError = request.root ? 0 : errno;
    request.plan = pelorin::PlanForDrive(request.root.Get());
    if (readers) request.plan->readers = *readers;
    result = pelorin::ReadWithoutCrc(std::move(request), progress, {});
  });
  walker.join();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const bool failed = result.outcome == pelorin::ScanResult::Outcome::kFailed;
  std::printf("bytes=%lld read_error=%d seconds=%.3f\n", static_cast<long long>(progress.byteCount.load()),
              failed ? 1 : 0, elapsed.count());
  return failed ? 1 : 0;
}

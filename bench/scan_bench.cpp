// Runs one scan of a directory with the program's own worker and walker and
// prints its result on one line. Reads as the program would on that drive,
// or with one reader (--sequential); in listing order, or by name
// (--by-name, as pelorin-scan --order name); from the device past the
// system's cache, or through it (--cached, as pelorin-scan --cached). Exit
// status: 0 complete, 1 read error, 2 bad usage.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "crc32.h"
#include "directory_root.h"
#include "ordered_reads.h"
#include "read_plan.h"
#include "scan_state.h"
#include "step_queue.h"
#include "uthread2.h"

namespace {

class RecordCompletion final : public pelorin::ScanCompletion {
 public:
  void ScanFinished(const pelorin::tthread2& /*worker*/) override { finished = true; }
  bool finished = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--window-memory") {
    // What the window of each plan takes, without scanning.
    for (const auto kind : {pelorin::DeviceKind::kSolidState, pelorin::DeviceKind::kRotational})
      std::printf("%s: %zu bytes\n", pelorin::DeviceKindName(kind),
                  pelorin::OrderedReads::WindowBytes(pelorin::PlanFor(kind)));
    return 0;
  }
  bool sequential = false;
  bool byName = false;
  bool cached = false;
  int at = 1;
  for (; at < argc - 1; ++at) {
    const std::string_view option(argv[at]);
    if (option == "--sequential") {
      sequential = true;
    } else if (option == "--by-name") {
      byName = true;
    } else if (option == "--cached") {
      cached = true;
    } else {
      break;
    }
  }
  if (at != argc - 1) {
    std::fprintf(stderr, "usage: scan_bench [--sequential] [--by-name] [--cached] DIR | --window-memory\n");
    return 2;
  }
  const auto root = std::make_shared<pelorin::DirectoryRoot>(argv[argc - 1]);
  pelorin::StepQueue queue;
  RecordCompletion completion;
  pelorin::TScanState& state = pelorin::ScanState;
  state.drive = 'C';
  state.order = byName ? pelorin::ListingOrder::kName : pelorin::ListingOrder::kListing;
  state.throughCache = cached;

  const auto start = std::chrono::steady_clock::now();
  state.worker = std::make_unique<pelorin::tthread2>(
      queue, root, completion, sequential ? pelorin::ReadingMode::kSequential : pelorin::ReadingMode::kForTheDrive);
  while (!completion.finished) queue.WaitAndRun();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  state.worker->WaitFor();

  std::printf("crc=%s bytes=%lld read_error=%d seconds=%.3f\n", pelorin::FormatCrc(state.crc).c_str(),
              static_cast<long long>(state.byteCount.load()), state.readError ? 1 : 0, elapsed.count());
  return state.readError ? 1 : 0;
}

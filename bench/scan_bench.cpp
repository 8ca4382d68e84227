// Runs one scan of a directory through the engine's entry, as the window's
// worker and pelorin-scan do, and prints its result on one line. Reads as
// the program would on that drive, or with one reader (--sequential); in
// listing order, or by name (--by-name, as pelorin-scan --order name); from
// the device past the system's cache, or through it (--cached, as
// pelorin-scan --cached). Exit status: 0 complete, 1 read error, 2 bad
// usage.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "crc32.h"
#include "directory_root.h"
#include "ordered_reads.h"
#include "read_plan.h"
#include "scan.h"
#include "scan_request.h"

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
  pelorin::ScanRequest request;
  request.root = pelorin::DirectoryRoot(argv[argc - 1]).OpenRoot('C');
  request.rootError = request.root ? 0 : errno;  // before anything else can change it
  if (sequential) request.plan = pelorin::PlanFor(pelorin::DeviceKind::kRotational);
  request.order = byName ? pelorin::ListingOrder::kName : pelorin::ListingOrder::kListing;
  request.throughCache = cached;
  pelorin::ScanProgress progress;
  const std::stop_source stop;

  const auto start = std::chrono::steady_clock::now();
  const pelorin::ScanResult result = pelorin::Scan(std::move(request), progress, stop.get_token());
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

  const bool readError = result.outcome == pelorin::ScanResult::Outcome::kFailed;
  std::printf("crc=%s bytes=%lld read_error=%d seconds=%.3f\n", pelorin::FormatCrc(result.crc.value_or(0)).c_str(),
              static_cast<long long>(progress.byteCount.load()), readError ? 1 : 0, elapsed.count());
  return readError ? 1 : 0;
}

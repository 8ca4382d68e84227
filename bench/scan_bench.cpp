// Runs one scan of a directory through the engine's entry, as the window's
// worker and pelorin-scan do, and prints its result on one line. Reads as
// the program would on that drive, or with one reader (--sequential); in
// listing order, or by name (--by-name, as pelorin-scan --order name); from
// the device past the system's cache, or through it (--cached, as
// pelorin-scan --cached); with a strong hash of each file (--hash ALG),
// handed to records that keep nothing. Exit status: 0 complete, 1 read
// error, 2 bad usage.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "crc32.h"
#include "digest.h"
#include "directory_root.h"
#include "file_records.h"
#include "ordered_reads.h"
#include "read_plan.h"
#include "scan.h"
#include "scan_request.h"

namespace {

// Hears of each file and keeps nothing: what a scan with a hash costs
// beside the plain scan, the records' own work aside.
class NoRecords : public pelorin::FileRecords {
 public:
  void FileRead(const std::shared_ptr<const pelorin::NameNode>& /*directory*/, std::string_view /*name*/,
                std::uint64_t /*size*/, std::uint32_t /*crc*/, pelorin::FileTime /*modified*/) noexcept override {}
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
  std::optional<pelorin::HashAlgorithm> hash;
  int at = 1;
  for (; at < argc - 1; ++at) {
    const std::string_view option(argv[at]);
    if (option == "--sequential") {
      sequential = true;
    } else if (option == "--by-name") {
      byName = true;
    } else if (option == "--cached") {
      cached = true;
    } else if (option == "--hash" && at + 2 < argc && (hash = pelorin::AlgorithmNamed(argv[at + 1]))) {
      ++at;
    } else {
      break;
    }
  }
  if (at != argc - 1) {
    std::fprintf(stderr,
                 "usage: scan_bench [--sequential] [--by-name] [--cached] [--hash ALG] DIR | --window-memory\n");
    return 2;
  }
  pelorin::ScanRequest request;
  request.root = pelorin::DirectoryRoot(argv[argc - 1]).OpenRoot('C');
  request.rootError = request.root ? 0 : errno;  // before anything else can change it
  if (sequential) request.plan = pelorin::PlanFor(pelorin::DeviceKind::kRotational);
  request.order = byName ? pelorin::ListingOrder::kName : pelorin::ListingOrder::kListing;
  request.throughCache = cached;
  NoRecords records;
  if (hash) {
    request.records = &records;
    request.hash = *hash;
  }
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

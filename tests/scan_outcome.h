#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>

#include "read_plan.h"
#include "scan.h"
#include "unique_fd.h"

namespace pelorin::test {

// A request to scan `root` with `plan`; a root that could not be opened
// says why through errno, read here before anything else can change it.
inline ScanRequest RequestFor(UniqueFd root, const ReadPlan& plan) {
  ScanRequest request;
  request.rootError = root ? 0 : errno;
  request.root = std::move(root);
  request.plan = plan;
  return request;
}

// One scan as a test drives it: its progress, which the test may poll
// while it runs, and its result once it has ended.
struct Scanned : ScanProgress {
  ScanResult result;

  [[nodiscard]] bool ReadError() const { return result.outcome == ScanResult::Outcome::kFailed; }
  // The finished CRC; 0 where the scan did not finish, as for nothing read.
  [[nodiscard]] std::uint32_t Crc() const { return result.crc.value_or(0); }
};

// Runs `request` to its end on this thread, into `scan`.
inline void RunInto(Scanned& scan, ScanRequest request, const std::stop_token& stop) {
  scan.result = Scan(std::move(request), scan, stop);
}

// What a whole scan of a tree came to, for comparing scans.
struct ScanOutcome {
  std::uint32_t crc = 0;  // finished: 0 for nothing read
  std::int64_t bytes = 0;
  bool readError = false;
  std::string errorPath;
  int errorCode = 0;
};

inline ScanOutcome OutcomeOf(const Scanned& scan) {
  return {scan.Crc(), scan.byteCount.load(), scan.ReadError(), scan.result.errorPath, scan.result.errorCode};
}

inline ScanOutcome ScanRoot(ScanRequest request) {
  auto scan = std::make_unique<Scanned>();
  const std::stop_source stop;
  RunInto(*scan, std::move(request), stop.get_token());
  return OutcomeOf(*scan);
}

inline ScanOutcome ScanRoot(UniqueFd root, const ReadPlan& plan) { return ScanRoot(RequestFor(std::move(root), plan)); }

}  // namespace pelorin::test

#include "scan.h"

#include <cerrno>
#include <memory>
#include <new>
#include <utility>

#include "crc32.h"
#include "range_reader.h"
#include "read_budget.h"
#include "scan_work.h"
#include "volume_walker.h"

namespace pelorin {

namespace {

ScanResult Run(ScanRequest request, ScanProgress& progress, const std::stop_token& stop, CrcFunction fold) {
  ScanResult result;
  std::unique_ptr<ScanWork> work;
  try {
    // Where the root could not be opened, errno said why when it was asked.
    const ReadPlan plan = request.plan ? *request.plan : PlanForDrive(request.root.Get());
    work = std::make_unique<ScanWork>(request, progress);
    // The walk's own stop ends it at its first failure; the caller's
    // request ends it too.
    std::stop_source ending;
    const std::stop_callback relay(stop, [&ending] { ending.request_stop(); });
    ScanVolume(std::move(request.root), request.rootError, *work, ending, plan, fold);
  } catch (const std::bad_alloc&) {
    result.errorPath.assign(1, '.');
    result.errorCode = ENOMEM;
    return result;
  }
  if (work->readError) {
    result.errorPath = std::move(work->errorPath);
    result.errorCode = work->errorCode;
  } else if (stop.stop_requested() || (work->budget && work->budget->Refused())) {
    result.outcome = ScanResult::Outcome::kStopped;
  } else {
    result.outcome = ScanResult::Outcome::kDone;
    result.crc = work->crc ^ kCrcPreset;
  }
  return result;
}

}  // namespace

ScanResult Scan(ScanRequest request, ScanProgress& progress, const std::stop_token& stop) {
  return Run(std::move(request), progress, stop, &UpdateCrc);
}

ScanResult ReadWithoutCrc(ScanRequest request, ScanProgress& progress, const std::stop_token& stop) {
  return Run(std::move(request), progress, stop, &SkipCrc);
}

}  // namespace pelorin

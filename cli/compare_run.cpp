/*
 * Compares two drives by reading both on a worker thread, while the calling thread waits for the
 * end or for a signal. Exclusions, both targets and the report file are settled first, so a
 * refusal there ends the run before the worker starts. The threads share a Comparing and a
 * TreeMerge; `finished` tells when the results may be read. After that a failed side is dealt with
 * first, then a stop, and only a whole compare gets its report written and its differences
 * printed.
 */
#include "compare_run.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <variant>

#include "detached_thread.h"
#include "exclude_patterns.h"
#include "exit_status.h"
#include "read_limiter.h"
#include "report.h"
#include "run_sinks.h"
#include "scan_target.h"
#include "terminal.h"
#include "text.h"
#include "tree_compare.h"

namespace pelorin {
namespace {

// How long a stopped compare may take to end before it is left behind.
constexpr std::chrono::milliseconds kStopGrace{500};

// Both scans as the run's loop sees them from its own thread.
struct Comparing {
  ScanProgress first;
  ScanProgress second;
  std::atomic<bool> finished{false};
  TreeScans scans;  // read once `finished` is up
  bool started = false;
};

// A side that could not be read whole: said as a scan's failure is.
int Failed(const ScanOptions& options, ScanReport report, const ScanResult& result) {
  // The report is a copy, so the failure is filled in without touching the caller's; it must be
  // the report of the side that `result` came from.
  report.errorPath = result.errorPath;
  report.errorCode = result.errorCode;
  PrintFailureJson(options, report);
  std::fprintf(stderr, "pelorin-scan: %s\n", ErrorText(report).c_str());
  return kReadError;
}

}  // namespace

int CompareRun(const ScanOptions& options) {
  const auto patterns = ExclusionsOrRefusal(options);
  if (const int* status = std::get_if<int>(&patterns)) return *status;
  const auto& exclusions = std::get<std::shared_ptr<const Exclusions>>(patterns);
  StopSignals stopSignals;
  // The first drive gets its own options and report, so that what FindTarget notes of one side
  // does not mix with the other; only the target differs.
  ScanOptions firstOptions = options;
  firstOptions.target = options.compare;
  ScanReport firstReport;
  const std::variant<ScanTarget, int> first = FindTarget(firstOptions, stopSignals, firstReport);
  if (const int* status = std::get_if<int>(&first)) return *status;
  ScanReport report;
  const std::variant<ScanTarget, int> second = FindTarget(options, stopSignals, report);
  if (const int* status = std::get_if<int>(&second)) return *status;
  auto csv = OpenReport(options, report);
  if (const int* status = std::get_if<int>(&csv)) return *status;
  // May hold null, where no report is to be written, so each use below tests it first.
  std::unique_ptr<CsvReport>& opened = std::get<std::unique_ptr<CsvReport>>(csv);

  auto comparing = std::make_shared<Comparing>();
  auto merge = std::make_shared<TreeMerge>();
  const auto start = std::chrono::steady_clock::now();
  // Declared after the signals and the report, which the worker uses by reference or pointer: on a
  // return its destructor asks for a stop and joins before they are destroyed.
  std::jthread worker;
  try {
    // One rate for both drives: it is the machine's reads it holds back.
    std::shared_ptr<ReadLimiter> limiter =
        options.bwlimit != 0 ? std::make_shared<ReadLimiter>(options.bwlimit) : nullptr;
    worker = std::jthread([comparing, merge, limiter = std::move(limiter), firstTarget = std::get<ScanTarget>(first),
                           secondTarget = std::get<ScanTarget>(second), exclusions, &options, &stopSignals,
                           own = opened ? &opened->File() : nullptr](const std::stop_token& stop) {
      ScanRequest a;
      ScanRequest b;
      for (auto [request, target] : {std::pair{&a, &firstTarget}, std::pair{&b, &secondTarget}}) {
        request->throughCache = options.cached;
        request->limiter = limiter;
        if (exclusions && !exclusions->Empty()) request->exclusions = exclusions;
        // Opened on the worker, so that a drive slow to open does not keep the waiting loop from
        // seeing a signal.
        request->root = target->roots->OpenRoot(target->letter);
        // errno is taken at once, before another call can overwrite it; the second drive's open
        // would otherwise hide the first one's reason.
        request->rootError = request->root ? 0 : errno;
      }
      comparing->scans =
          CompareTrees(std::move(a), std::move(b), comparing->first, comparing->second, stop, *merge, own);
      // Set after `scans` is written: this release pairs with the loop's acquire, so whoever sees
      // the flag sees the results too. Waking comes last, so a woken loop finds the flag up.
      comparing->finished.store(true, std::memory_order_release);
      stopSignals.Wake();
    });
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pelorin-scan: cannot start the compare: %s\n", error.what());
    return kReadError;
  }
  bool interrupted = false;
  std::chrono::steady_clock::time_point interruptedAt;
  while (!comparing->finished.load(std::memory_order_acquire)) {
    // Only the first signal starts the clock: with a second one 300 ms later, the grace still runs
    // out 500 ms after the first.
    if (stopSignals.Wait(std::chrono::milliseconds(100)) && !interrupted) {
      interrupted = true;
      interruptedAt = std::chrono::steady_clock::now();
      worker.request_stop();
    }
    // A drive that does not answer holds up only the thread left behind.
    if (interrupted && std::chrono::steady_clock::now() - interruptedAt > kStopGrace) {
      // The worker may still be reading, so nothing waits for it here: the report is discarded and
      // the stop is said before the process is left.
      if (opened) opened->Discard();
      report.stopped = true;
      PrintStoppedJson(options, report);
      ExitNow(kInterrupted);
    }
  }
  worker.join();
  const TreeScans& scans = comparing->scans;
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The run's byte count is the second side's alone, as the second is the drive checked; the first
  // stands for the manifest.
  report.bytes = static_cast<std::int64_t>(scans.secondBytes);
  report.throughCache =
      options.cached || comparing->first.readFromCache.load() || comparing->second.readFromCache.load();
  if (exclusions && !exclusions->Empty()) report.exclusions = exclusions->Given();
  // A signal counts even where both scans came to their end in the grace: the run is then still
  // told as stopped.
  const bool stopped = interrupted || scans.first.outcome == ScanResult::Outcome::kStopped ||
                       scans.second.outcome == ScanResult::Outcome::kStopped;
  // Tested before `stopped`, so a side that fails while being stopped gives the read error's
  // status, 1 and not 130. Where both failed, only the first is said.
  if (scans.first.outcome == ScanResult::Outcome::kFailed || scans.second.outcome == ScanResult::Outcome::kFailed) {
    if (opened) opened->Discard();
    return scans.first.outcome == ScanResult::Outcome::kFailed ? Failed(options, firstReport, scans.first)
                                                               : Failed(options, report, scans.second);
  }
  if (stopped) {
    if (opened) opened->Discard();
    report.stopped = true;
    PrintStoppedJson(options, report);
    std::fputs("pelorin-scan: stopped\n", stderr);
    return kInterrupted;
  }
  // Each side's CRC of its stream, where it was read whole: two copies made
  // file by file give one.
  if (!options.quiet) {
    for (const auto& [path, crc, bytes] : {std::tuple{&firstReport.path, scans.first.crc, scans.firstBytes},
                                           std::tuple{&report.path, scans.second.crc, scans.secondBytes}}) {
      if (crc) {
        std::fprintf(stderr, "pelorin-scan: note: %08X  %llu  %s\n", *crc, static_cast<unsigned long long>(bytes),
                     EscapeName(*path).c_str());
      }
    }
  }
  // Comes before the differences are printed: a status from WriteReport ends the run without them.
  if (opened)
    if (const std::optional<int> status = WriteReport(options, report, merge->Check(), *opened)) return *status;
  return PrintDifferences(options, merge->Finish(), report);
}

}  // namespace pelorin

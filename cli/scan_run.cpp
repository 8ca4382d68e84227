#include "scan_run.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "detached_thread.h"
#include "escape_name.h"
#include "exit_status.h"
#include "file_identity.h"
#include "journaled_records.h"
#include "monitoring.h"
#include "progress.h"
#include "read_budget.h"
#include "read_limiter.h"
#include "resume.h"
#include "rolling.h"
#include "run_journal.h"
#include "scan.h"

namespace pelorin {

namespace {

// How long a stopped scan may take to end before it is left behind.
constexpr std::chrono::milliseconds kStopGrace{500};

// The scan as this run's loop sees it from its own thread: how far it has
// come, and how it ended once `finished` is up.
struct Running {
  ScanProgress progress;
  // The drive's used space in bytes, 0 where it is not known; asked on the
  // scan's thread, so that a drive that does not answer holds up only it.
  std::atomic<std::int64_t> usedSpace{0};
  // The root is open and the reads have begun.
  std::atomic<bool> begun{false};
  std::atomic<bool> finished{false};
  ScanResult result;  // read once `finished` is up
};

// A run stopped: what it read is kept for --resume, and said so. A run
// with no journal promises nothing, and says why.
// A rolling check goes on with its cycle whether --resume is given or not.
int Stopped(RunJournal& journal, JournaledRecords* journaled, bool rolling = false) {
  if (journaled != nullptr && !journal.WhyNotKept().empty())
    std::fprintf(stderr, "pelorin-scan: stopped; note: this run could not be resumed: %s\n",
                 journal.WhyNotKept().c_str());
  if (journaled == nullptr || !journal.Kept()) return kInterrupted;
  if (!journal.KeepAll()) {
    std::fprintf(stderr, "pelorin-scan: stopped; the journal could not be kept (%s): --resume starts over\n",
                 std::strerror(errno));
  } else {
    std::fputs(rolling ? "pelorin-scan: stopped; the next run goes on with the cycle from here\n"
                       : "pelorin-scan: stopped; the same command with --resume goes on from here\n",
               stderr);
  }
  return kInterrupted;
}

// The bytes a run read, where its records knew files without reading
// them: a file known is in the count as soon as its place is reached.
void CountRead(ScanReport& report, const JournaledRecords* journaled) noexcept {
  if (journaled == nullptr) return;
  const auto known = static_cast<std::int64_t>(journaled->BytesKnown());
  report.readBytes = report.bytes > known ? report.bytes - known : 0;
}

// With --json, the stopped run's one object: what it read until then. Said
// before anything that may end the program.
void SayStopped(const ScanOptions& options, ScanReport report, const RunSink& sink,
                std::chrono::steady_clock::time_point start, const ScanProgress& progress) {
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  report.bytes = progress.byteCount.load();
  report.throughCache = options.cached || progress.readFromCache.load();
  sink.Describe(report);
  PrintStoppedJson(options, std::move(report));
}

enum class Ran { kToItsEnd, kStopped, kNotStarted };

// A rolling check's budget, and where its cycle stands from run to run.
struct Rolling {
  std::shared_ptr<ReadBudget> budget;
  std::optional<std::chrono::steady_clock::time_point> deadline;  // --max-duration's
  std::string statePath;
  RollingState state;
};

// A rolling check's cycle as this run leaves it, once its scan is over:
// the files of the manifest it heard of, and those before it in the cycle
// that are still as they were read, each once (`complete`: every file was
// heard of). A file new to the manifest is none of its files.
void CountCycle(Rolling& rolling, RunSink& sink, const RunJournal& journal, const ScanTarget& target, bool complete) {
  ManifestCheck& check = *sink.Check();
  const Manifest& expected = *sink.Checked();
  if (!complete) {
    const UniqueFd root = target.roots->OpenRoot(target.letter);
    if (root.Valid()) HearCycleKept(check, expected, journal, root.Get());
  }
  const CycleChecked checked = CountChecked(check, expected);
  rolling.state.filesChecked = checked.files;
  rolling.state.bytesChecked = checked.bytes;
  if (complete) rolling.state.lastComplete = SecondsNow();
}

// Keeps a rolling check's state; where it cannot be, the cycle goes on
// (its journal says what was checked), and the counts are said to be off.
void KeepCycle(const Rolling& rolling) {
  if (!SaveRollingState(rolling.statePath, rolling.state))
    std::fprintf(stderr, "pelorin-scan: cannot keep the rolling check's state %s: %s\n",
                 EscapeName(rolling.statePath).c_str(), std::strerror(errno));
}

// Runs the scan to its end on a thread of its own, drawing its progress and
// keeping its journal on this one. A rolling check's time is kept here too.
Ran RunWorker(const ScanOptions& options, const ScanTarget& target, const ScanReport& report, StopSignals& stopSignals,
              RunSink& sink, RunJournal& journal, JournaledRecords* journaled, ScanRequest request, Running& scan,
              Rolling* rolling) {
  const bool drawProgress = !options.quiet && StderrTakesProgressLine();
  // A file's line is written as soon as it is heard of, not at the next
  // redraw: a kill -9 loses only what the scan had not yet handed over.
  if (journaled != nullptr) journal.WakeOnRecord([&stopSignals] { stopSignals.Wake(); });
  if (options.sequential) request.plan = PlanFor(DeviceKind::kRotational);
  const auto start = std::chrono::steady_clock::now();
  std::jthread worker;
  try {
    worker =
        std::jthread([&scan, &target, &stopSignals, request = std::move(request)](const std::stop_token& stop) mutable {
          scan.usedSpace.store(UsedSpace(target.roots->QueryDiskSpace(target.letter)), std::memory_order_relaxed);
          request.root = target.roots->OpenRoot(target.letter);
          request.rootError = request.root ? 0 : errno;  // before anything else can change it
          scan.begun.store(true, std::memory_order_release);
          scan.result = Scan(std::move(request), scan.progress, stop);
          scan.finished.store(true, std::memory_order_release);
          // The loop below wakes at once: the run ends when the scan does, not
          // at the next redraw.
          stopSignals.Wake();
        });
  } catch (const std::exception& error) {  // no thread, or no memory for one
    std::fprintf(stderr, "pelorin-scan: cannot start the scan: %s\n", error.what());
    return Ran::kNotStarted;
  }
  bool interrupted = false;
  bool drawn = false;
  std::chrono::steady_clock::time_point interruptedAt;
  std::chrono::steady_clock::time_point drawnAt;
  while (!scan.finished.load(std::memory_order_acquire)) {
    // At most ten redraws a second.
    if (stopSignals.Wait(std::chrono::milliseconds(100)) && !interrupted) {
      interrupted = true;
      interruptedAt = std::chrono::steady_clock::now();
      worker.request_stop();
    }
    // A stopped scan ends at once, unless the worker is still held up by
    // the drive before the scan began (opening its root): then the program
    // ends without it, as nothing it could still say would be heard.
    if (interrupted && std::chrono::steady_clock::now() - interruptedAt > kStopGrace) {
      if (drawn) std::fputs("\r\033[K", stderr);
      ScanReport stopped = report;
      // The scan still goes on, so its check cannot be asked: the cycle is
      // counted from its journal's lines, a file read again counted twice.
      if (rolling != nullptr) {
        rolling->state.filesChecked = journal.KnownFiles() + journaled->FilesRecorded();
        rolling->state.bytesChecked = journal.KnownBytes() + journaled->BytesRecorded();
        stopped.rolling = CycleOf(rolling->state, *sink.Checked(), false);
        KeepCycle(*rolling);
      }
      // Monitoring hears of it all the same: --metrics and --nagios.
      ScanReport monitored = stopped;
      monitored.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      monitored.bytes = scan.progress.byteCount.load();
      CountRead(monitored, journaled);
      SayStopped(options, std::move(stopped), sink, start, scan.progress);
      sink.Discard();
      ExitNow(Monitored(options, monitored, Stopped(journal, journaled, rolling != nullptr)));
    }
    if (journaled != nullptr) journal.Keep(std::chrono::steady_clock::now());
    // Time up: no file begins from here, and those begun finish.
    if (rolling != nullptr && rolling->deadline && std::chrono::steady_clock::now() >= *rolling->deadline)
      rolling->budget->Expire();
    // Woken for the journal as well: still ten redraws a second at most.
    if (drawProgress && !interrupted && !scan.finished.load(std::memory_order_acquire) &&
        scan.begun.load(std::memory_order_acquire) &&
        std::chrono::steady_clock::now() - drawnAt >= std::chrono::milliseconds(100)) {
      drawnAt = std::chrono::steady_clock::now();
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      const std::int64_t used = report.drive.empty() ? 0 : scan.usedSpace.load();  // no percent for a directory
      // The width is asked for at every redraw: it follows a resize.
      const std::string line =
          FitToColumns(ProgressLine(scan.progress.byteCount.load(), used, elapsed.count()), StderrColumns());
      std::fprintf(stderr, "\r%s\033[K", line.c_str());
      drawn = true;
    }
  }
  worker.join();
  if (drawn) std::fputs("\r\033[K", stderr);  // leave the line clean
  return interrupted && scan.result.outcome != ScanResult::Outcome::kFailed ? Ran::kStopped : Ran::kToItsEnd;
}

// The notes a finished run leaves on standard error, each said once.
void Notes(const ScanOptions& options, const ScanReport& report, const RunJournal& journal,
           const JournaledRecords* journaled, const ScanProgress& progress) {
  if (options.quiet) return;
  // The verdict is about what the system held, not the device.
  if (!options.cached && progress.readFromCache.load())
    std::fputs("pelorin-scan: note: read through the system's cache, as this file system cannot be read past it\n",
               stderr);
  // The CRC is of what the patterns left.
  if (!report.exclusions.empty())
    std::fprintf(stderr, "pelorin-scan: note: %zu exclusion pattern%s applied: only what %s left was read\n",
                 report.exclusions.size(), report.exclusions.size() == 1 ? "" : "s",
                 report.exclusions.size() == 1 ? "it" : "they");
  // A directory that cannot be listed is skipped, as the window skips it:
  // the CRC is of the rest, and each is named.
  for (const auto& [path, error] : report.skipped)
    std::fprintf(stderr, "pelorin-scan: note: skipped, as it cannot be listed: %s: %s\n", path.c_str(),
                 std::strerror(error));
  // A rolling check says how far its cycle has come instead.
  if (journaled != nullptr && journal.Resuming() && !options.Rolling())
    std::fprintf(stderr,
                 "pelorin-scan: note: resumed: %llu files (%llu bytes) read before the stop, unchanged since, "
                 "were not read again\n",
                 static_cast<unsigned long long>(journaled->FilesKept()),
                 static_cast<unsigned long long>(journaled->BytesKept()));
}

// Begins a rolling check's run: its budget, and its cycle's state, a new
// cycle's kept at once so that a run killed midway leaves its start.
Rolling BeginRolling(const ScanOptions& options, const Manifest& expected, const std::vector<std::string>& exclusions,
                     bool newCycle, std::chrono::steady_clock::time_point start) {
  Rolling rolling;
  rolling.budget = std::make_shared<ReadBudget>(options.maxBytes);
  if (options.maxDuration) rolling.deadline = start + *options.maxDuration;
  rolling.statePath = RollingStatePath(options, expected, exclusions);
  const std::optional<RollingState> kept = LoadRollingState(rolling.statePath);
  if (kept) rolling.state = *kept;
  if (newCycle || !kept) {
    rolling.state.cycleStarted = SecondsNow();
    rolling.state.filesChecked = 0;
    rolling.state.bytesChecked = 0;
    KeepCycle(rolling);
  }
  return rolling;
}

// A rolling check's run at its end: the cycle completed, with the
// verdicts of a whole check, and a new one to begin at the next run; or
// its budget reached, with the verdicts of the files checked so far, the
// journal kept for the next run. A run that failed keeps its cycle too.
int EndRolling(const ScanOptions& options, const ScanTarget& target, RunSink& sink, ScanReport& report,
               RunJournal& journal, Rolling& rolling, const ScanResult& result) {
  const bool complete = report.crc.has_value();
  CountCycle(rolling, sink, journal, target, complete);
  report.rolling = CycleOf(rolling.state, *sink.Checked(), complete);
  int status = kReadError;
  if (complete) {
    status = sink.Finish(options, report);
  } else if (result.outcome == ScanResult::Outcome::kStopped && rolling.budget->Refused()) {
    status = sink.FinishPart(options, report);
  } else {
    sink.Discard();
    PrintFailureJson(options, report);
    std::fprintf(stderr, "pelorin-scan: %s\n", ErrorText(report).c_str());
  }
  KeepCycle(rolling);
  if (complete) {
    // Its last lines reach the file before it goes, whatever the load on
    // the machine: to its end it names every file the cycle read.
    journal.Keep(std::chrono::steady_clock::now());
    journal.Remove();  // once the cycle's completion is kept
  } else if (!journal.KeepAll()) {
    std::fprintf(stderr, "pelorin-scan: the cycle's journal could not be kept (%s): the next run begins a new one\n",
                 std::strerror(errno));
  }
  return status;
}

}  // namespace

int RunScan(const ScanOptions& options, const ScanTarget& target, const std::shared_ptr<const Exclusions>& exclusions,
            RunSink& sink, StopSignals& stopSignals, ScanReport& report) {
  ScanRequest request;
  request.throughCache = options.cached;
  request.order = options.byName ? ListingOrder::kName : ListingOrder::kListing;
  if (options.bwlimit != 0) request.limiter = std::make_shared<ReadLimiter>(options.bwlimit);
  if (exclusions && !exclusions->Empty()) {
    request.exclusions = exclusions;
    report.exclusions = exclusions->Given();
  }
  if (const std::optional<int> status = sink.Prepare(options, report, request)) return *status;
  request.records = sink.Records();
  // What a manifest or a check reads is kept as it goes, for --resume.
  RunJournal journal;
  std::optional<JournaledRecords> journaled;
  const auto start = std::chrono::steady_clock::now();
  std::optional<Rolling> rolling;
  if (request.records != nullptr) {
    bool newCycle = false;
    if (const std::optional<std::string> refused =
            BeginJournal(journal, options, sink.Checked(), report.exclusions, &newCycle)) {
      sink.Discard();
      report.errorReason = *refused;
      PrintFailureJson(options, report);
      return Usage(*refused);
    }
    journaled.emplace(*request.records, journal);
    request.records = &*journaled;
    if (options.Rolling() && sink.Checked() != nullptr) {
      rolling = BeginRolling(options, *sink.Checked(), report.exclusions, newCycle, start);
      request.budget = rolling->budget;
    }
    if (!options.metrics.empty())
      if (const std::optional<FileIdentity> metrics = IdentifyPath(options.metrics)) journaled->SkipOwnFile(*metrics);
  }
  JournaledRecords* const kept = journaled ? &*journaled : nullptr;
  Running scan;
  switch (RunWorker(options, target, report, stopSignals, sink, journal, kept, std::move(request), scan,
                    rolling ? &*rolling : nullptr)) {
    case Ran::kNotStarted:
      sink.Discard();
      report.errorPath.assign(1, '.');
      report.errorReason = "the scan could not be started";
      PrintFailureJson(options, report);
      return kReadError;
    case Ran::kStopped:
      // What it read until then, for --metrics and --nagios.
      report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      report.bytes = scan.progress.byteCount.load();
      if (rolling) {
        CountCycle(*rolling, sink, journal, target, false);
        report.rolling = CycleOf(rolling->state, *sink.Checked(), false);
      }
      CountRead(report, kept);
      SayStopped(options, report, sink, start, scan.progress);
      sink.Discard();
      if (rolling) KeepCycle(*rolling);
      return Stopped(journal, kept, rolling.has_value());
    case Ran::kToItsEnd:
      break;
  }
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  report.bytes = scan.progress.byteCount.load();
  CountRead(report, kept);
  report.throughCache = options.cached || scan.progress.readFromCache.load();
  sink.Describe(report);
  Notes(options, report, journal, kept, scan.progress);
  report.crc = scan.result.crc;  // only where the scan read everything
  report.errorPath = scan.result.errorPath;
  report.errorCode = scan.result.errorCode;
  if (rolling) return EndRolling(options, target, sink, report, journal, *rolling, scan.result);
  int status = kReadError;
  if (report.crc) {
    status = sink.Finish(options, report);
  } else {
    sink.Discard();
    PrintFailureJson(options, report);
    std::fprintf(stderr, "pelorin-scan: %s\n", ErrorText(report).c_str());
  }
  // The run is over, whatever its result; its journal goes only once what
  // it wrote is in place, so that no moment has neither to go on from.
  journal.Remove();
  return status;
}

}  // namespace pelorin

#include "scan_run.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "detached_thread.h"
#include "exit_status.h"
#include "journaled_records.h"
#include "progress.h"
#include "resume.h"
#include "run_journal.h"
#include "scan_state.h"
#include "step_queue.h"
#include "uthread2.h"

namespace pelorin {

namespace {

// How long a stopped scan may take to end before it is left behind.
constexpr std::chrono::milliseconds kStopGrace{500};

class Completion final : public ScanCompletion {
 public:
  void ScanFinished(const tthread2& /*worker*/) override { finished = true; }
  bool finished = false;
};

// A run stopped: what it read is kept for --resume, and said so. A run
// with no journal promises nothing, and says why.
int Stopped(RunJournal& journal, JournaledRecords* journaled) {
  if (journaled != nullptr && !journal.WhyNotKept().empty())
    std::fprintf(stderr, "pelorin-scan: stopped; note: this run could not be resumed: %s\n",
                 journal.WhyNotKept().c_str());
  if (journaled == nullptr || !journal.Kept()) return kInterrupted;
  if (!journal.KeepAll()) {
    std::fprintf(stderr, "pelorin-scan: stopped; the journal could not be kept (%s): --resume starts over\n",
                 std::strerror(errno));
  } else {
    std::fputs("pelorin-scan: stopped; the same command with --resume goes on from here\n", stderr);
  }
  return kInterrupted;
}

// With --json, the stopped run's one object: what it read until then. Said
// before anything that may end the program.
void SayStopped(const ScanOptions& options, ScanReport report, const RunSink& sink,
                std::chrono::steady_clock::time_point start) {
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  report.bytes = ScanState.byteCount.load();
  report.throughCache = options.cached || ScanState.readFromCache.load();
  sink.Describe(report);
  PrintStoppedJson(options, std::move(report));
}

enum class Ran { kToItsEnd, kStopped, kNotStarted };

// Runs the scan to its end, drawing its progress and keeping its journal.
Ran RunWorker(const ScanOptions& options, const ScanTarget& target, const ScanReport& report, StopSignals& stopSignals,
              RunSink& sink, RunJournal& journal, JournaledRecords* journaled) {
  TScanState& state = ScanState;
  const bool drawProgress = !options.quiet && StderrTakesProgressLine();
  // The completion step wakes the loop below at once: the scan ends when it
  // does, not at the next redraw.
  StepQueue queue([&stopSignals] { stopSignals.Wake(); });
  // A file's line is written as soon as it is heard of, not at the next
  // redraw: a kill -9 loses only what the scan had not yet handed over.
  if (journaled != nullptr) journal.WakeOnRecord([&stopSignals] { stopSignals.Wake(); });
  Completion completion;
  const auto start = std::chrono::steady_clock::now();
  try {
    state.worker = std::make_unique<tthread2>(
        queue, target.roots, completion, options.sequential ? ReadingMode::kSequential : ReadingMode::kForTheDrive);
  } catch (const std::exception& error) {  // no thread, or no memory for one
    std::fprintf(stderr, "pelorin-scan: cannot start the scan: %s\n", error.what());
    return Ran::kNotStarted;
  }
  bool interrupted = false;
  bool drawn = false;
  std::chrono::steady_clock::time_point interruptedAt;
  std::chrono::steady_clock::time_point drawnAt;
  while (!completion.finished) {
    // At most ten redraws a second.
    if (stopSignals.Wait(std::chrono::milliseconds(100)) && !interrupted) {
      interrupted = true;
      interruptedAt = std::chrono::steady_clock::now();
      state.worker->Terminate();
    }
    // A stopped scan ends at once, unless the worker is still held up by
    // the drive before the scan began (opening its root): then the program
    // ends without it, as nothing it could still say would be heard.
    if (interrupted && std::chrono::steady_clock::now() - interruptedAt > kStopGrace) {
      if (drawn) std::fputs("\r\033[K", stderr);
      SayStopped(options, report, sink, start);
      sink.Discard();
      ExitNow(Stopped(journal, journaled));
    }
    queue.RunPending();
    if (journaled != nullptr) journal.Keep(std::chrono::steady_clock::now());
    // Woken for the journal as well: still ten redraws a second at most.
    if (drawProgress && !interrupted && !completion.finished && state.busy.load() &&
        std::chrono::steady_clock::now() - drawnAt >= std::chrono::milliseconds(100)) {
      drawnAt = std::chrono::steady_clock::now();
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      const std::int64_t used = report.drive.empty() ? 0 : state.usedSpace.load();  // no percent for a directory
      // The width is asked for at every redraw: it follows a resize.
      const std::string line =
          FitToColumns(ProgressLine(state.byteCount.load(), used, elapsed.count()), StderrColumns());
      std::fprintf(stderr, "\r%s\033[K", line.c_str());
      drawn = true;
    }
  }
  state.worker->WaitFor();
  if (drawn) std::fputs("\r\033[K", stderr);  // leave the line clean
  return interrupted && !state.readError ? Ran::kStopped : Ran::kToItsEnd;
}

// The notes a finished run leaves on standard error, each said once.
void Notes(const ScanOptions& options, const ScanReport& report, const RunJournal& journal,
           const JournaledRecords* journaled) {
  if (options.quiet) return;
  // The verdict is about what the system held, not the device.
  if (!options.cached && ScanState.readFromCache.load())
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
  if (journaled != nullptr && journal.Resuming())
    std::fprintf(stderr,
                 "pelorin-scan: note: resumed: %llu files (%llu bytes) read before the stop, unchanged since, "
                 "were not read again\n",
                 static_cast<unsigned long long>(journaled->FilesKept()),
                 static_cast<unsigned long long>(journaled->BytesKept()));
}

}  // namespace

int RunScan(const ScanOptions& options, const ScanTarget& target, const std::shared_ptr<const Exclusions>& exclusions,
            RunSink& sink, StopSignals& stopSignals, ScanReport& report) {
  TScanState& state = ScanState;
  state.drive = target.letter;
  state.throughCache = options.cached;
  state.order = options.byName ? ListingOrder::kName : ListingOrder::kListing;
  if (exclusions && !exclusions->Empty()) {
    state.exclusions = exclusions;
    report.exclusions = exclusions->Given();
  }
  if (const std::optional<int> status = sink.Prepare(options, report, state)) return *status;
  state.records = sink.Records();
  // What a manifest or a check reads is kept as it goes, for --resume.
  RunJournal journal;
  std::optional<JournaledRecords> journaled;
  if (state.records != nullptr) {
    if (const std::optional<std::string> refused = BeginJournal(journal, options, sink.Checked(), report.exclusions)) {
      sink.Discard();
      report.errorReason = *refused;
      PrintFailureJson(options, report);
      return Usage(*refused);
    }
    journaled.emplace(*state.records, journal);
    state.records = &*journaled;
  }
  JournaledRecords* const kept = journaled ? &*journaled : nullptr;
  const auto start = std::chrono::steady_clock::now();
  switch (RunWorker(options, target, report, stopSignals, sink, journal, kept)) {
    case Ran::kNotStarted:
      sink.Discard();
      report.errorPath.assign(1, '.');
      report.errorReason = "the scan could not be started";
      PrintFailureJson(options, report);
      return kReadError;
    case Ran::kStopped:
      SayStopped(options, report, sink, start);
      sink.Discard();
      return Stopped(journal, kept);
    case Ran::kToItsEnd:
      break;
  }
  journal.Remove();  // the run is over, whatever its result

  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  report.bytes = state.byteCount.load();
  report.throughCache = options.cached || state.readFromCache.load();
  sink.Describe(report);
  Notes(options, report, journal, kept);
  if (!state.readError && !state.worker->Terminated()) report.crc = state.crc;
  report.errorPath = state.errorPath;
  report.errorCode = state.errorCode;
  if (!report.crc) {
    sink.Discard();
    PrintFailureJson(options, report);
    std::fprintf(stderr, "pelorin-scan: %s\n", ErrorText(report).c_str());
    return kReadError;
  }
  return sink.Finish(options, report);
}

}  // namespace pelorin

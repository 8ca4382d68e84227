// pelorin-scan: the window's scan from a terminal and from scripts.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bounded_call.h"
#include "check.h"
#include "directory_root.h"
#include "drive_table.h"
#include "escape_name.h"
#include "exclude_patterns.h"
#include "file_identity.h"
#include "journaled_records.h"
#include "manifest.h"
#include "options.h"
#include "progress.h"
#include "report.h"
#include "resume.h"
#include "run_journal.h"
#include "scan_state.h"
#include "step_queue.h"
#include "terminal.h"
#include "uthread2.h"

namespace pelorin {
namespace {

enum ExitStatus { kDone = 0, kReadError = 1, kUsage = 2, kMismatch = 3, kInterrupted = 130 };

// How long a stopped scan may take to end before it is left behind.
constexpr std::chrono::milliseconds kStopGrace{500};

struct PathLook {
  PathKind kind = PathKind::kMissing;
  int error = 0;
};

// What `path` is, asked within the bound a drive gets: a path that does
// not answer is missing with ETIMEDOUT. Nothing where a stop signal came
// first.
std::optional<PathLook> LookWithin(const std::string& path, StopSignals& stopSignals) {
  const auto lookAt = [path] {
    PathLook look;
    look.kind = KindOfPath(path, look.error);
    return look;
  };
  BackgroundCall<PathLook> call(lookAt);
  if (!call.Started()) return lookAt();  // no thread to be had: asked here, unbounded
  const auto deadline = std::chrono::steady_clock::now() + kDriveAnswerBound;
  for (;;) {
    const auto slice = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    if (std::optional<PathLook> look = call.WaitUntil(slice)) return look;
    if (stopSignals.Wait(std::chrono::milliseconds(0))) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return PathLook{PathKind::kMissing, ETIMEDOUT};
  }
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "pelorin-scan: %s\n", message.c_str());
  return kUsage;
}

class Completion final : public ScanCompletion {
 public:
  void ScanFinished(const tthread2& /*worker*/) override { finished = true; }
  bool finished = false;
};

// Every drive's used space, asked for all at once, each within the bound;
// as lines, or as one JSON array.
int ListDrives(const DriveTable& table, bool json) {
  const auto shared = std::make_shared<const DriveTable>(table);
  std::vector<BackgroundCall<DiskSpace>> queries;
  queries.reserve(table.Drives().size());
  for (const Drive& drive : table.Drives())
    queries.emplace_back([shared, letter = drive.letter] { return shared->QueryDiskSpace(letter); });
  const auto deadline = std::chrono::steady_clock::now() + 2 * kDriveAnswerBound;
  for (std::size_t i = 0; i < table.Drives().size(); ++i) {
    const std::optional<DiskSpace> space = queries[i].WaitUntil(deadline);
    std::optional<std::int64_t> used;
    if (space && space->total >= 0 && space->freeToUser >= 0) used = space->total - space->freeToUser;
    if (json) {
      std::fputs(i == 0 ? "[" : ", ", stdout);
      std::fputs(DriveListJson(table.Drives()[i], used).c_str(), stdout);
    } else {
      std::fputs(DriveListLine(table.Drives()[i], used).c_str(), stdout);
    }
  }
  if (json) std::fputs(table.Drives().empty() ? "[]\n" : "]\n", stdout);
  return kDone;
}

// With --json, a run that failed still prints its one JSON object: a
// scan's, or a check's.
void PrintFailureJson(const ScanOptions& options, const ScanReport& report) {
  if (options.json) std::fputs((options.check.empty() ? ResultJson(report) : CheckFailureJson(report)).c_str(), stdout);
}

// A drive or directory that cannot be scanned at all: said on standard
// error, and with --json also as the one JSON object on standard output.
int Unscannable(const ScanOptions& options, ScanReport& report, int error, const std::string& message) {
  report.errorPath.assign(1, '.');  // the root itself
  report.errorCode = error;
  PrintFailureJson(options, report);
  return Usage(message);
}

// The manifest could not be made or written, for errno's reason: said on
// standard error, and with --json as the run's one object.
int ManifestFailed(const ScanOptions& options, ScanReport& report, const char* what) {
  const int error = errno;
  report.errorPath = options.manifest;
  report.errorCode = error;
  report.writing = true;
  PrintFailureJson(options, report);
  std::fprintf(stderr, "pelorin-scan: %s %s: %s\n", what, EscapeName(options.manifest).c_str(), std::strerror(error));
  return kReadError;
}

// A manifest of a drive that could not all be read: written all the same,
// without a drive CRC; every path it lacks named on standard error, and no
// CRC said.
int IncompleteManifest(const ScanOptions& options, ScanReport& report, ManifestWriter& manifest) {
  if (!manifest.Finish(0, 0)) return ManifestFailed(options, report, "write error:");
  report.crc.reset();
  report.unreadable = manifest.UnreadablePaths();
  report.errorPath = report.unreadable.front().first;
  report.errorCode = report.unreadable.front().second;
  report.errorPathEscaped = true;
  if (options.json) std::fputs(ResultJson(report).c_str(), stdout);
  for (const auto& [path, error] : report.unreadable)
    std::fprintf(stderr, "pelorin-scan: unreadable: %s: %s\n", path.c_str(), std::strerror(error));
  std::fprintf(stderr, "pelorin-scan: %zu unreadable; the manifest lists the rest, and no drive CRC\n",
               report.unreadable.size());
  return kReadError;
}

int PrintDifferences(const ScanOptions& options, const Differences& differences) {
  std::fputs((options.json ? DifferencesJson(differences) : DifferencesText(differences)).c_str(), stdout);
  if (!differences.Complete()) return kReadError;  // not everything could be checked
  return differences.None() ? kDone : kMismatch;
}

struct ScanRoot {
  std::shared_ptr<const DriveRoots> roots;
  char letter = 0;  // the drive's, or 'C' for a directory: it answers to every letter
};

// The drive or directory the command names, with its path in `report`; or
// the status of a run that cannot be.
std::variant<ScanRoot, int> FindRoot(const ScanOptions& options, StopSignals& stopSignals, ScanReport& report) {
  if (const char letter = DriveLetterOf(options.target); letter != 0) {
    auto table = std::make_shared<const DriveTable>(DriveTable::Read());
    const Drive* drive = table->Find(letter);
    report.drive = std::string(1, static_cast<char>(letter + 'a' - 'A')) + ":";
    if (drive == nullptr) return Unscannable(options, report, ENOENT, "no such drive: " + report.drive);
    report.path = drive->mount.mountPoint;
    return ScanRoot{std::move(table), letter};
  }
  // Looked at within the bound a drive gets: a directory on a drive that
  // stopped answering is said to be so, and Ctrl-C ends the wait.
  const std::optional<PathLook> look = LookWithin(options.target, stopSignals);
  if (!look) return kInterrupted;
  const PathKind kind = look->kind;
  const int error = look->error;
  report.path = options.target;
  // Not there, or there but out of reach: the system's reason.
  if (kind == PathKind::kMissing && (error == ENOENT || error == 0))
    return Unscannable(options, report, ENOENT, "no such drive or directory: " + EscapeName(options.target));
  if (kind == PathKind::kMissing)
    return Unscannable(options, report, error, EscapeName(options.target) + ": " + std::strerror(error));
  if (kind != PathKind::kDirectory)
    return Unscannable(options, report, ENOTDIR, "not a directory: " + EscapeName(options.target));
  return ScanRoot{std::make_shared<DirectoryRoot>(options.target), 'C'};
}

// A run stopped: what it read is kept for --resume, and said so. A run
// with no journal (its start said why) promises nothing.
int Stopped(RunJournal& journal, JournaledRecords* journaled) {
  if (journaled == nullptr || !journal.Kept()) return kInterrupted;
  if (!journal.KeepAll()) {
    std::fprintf(stderr, "pelorin-scan: stopped; the journal could not be kept (%s): --resume starts over\n",
                 std::strerror(errno));
  } else {
    std::fputs("pelorin-scan: stopped; the same command with --resume goes on from here\n", stderr);
  }
  return kInterrupted;
}

enum class Ran { kToItsEnd, kStopped, kNotStarted };

// Runs the scan to its end, drawing its progress and keeping its journal.
Ran RunWorker(const ScanOptions& options, const ScanRoot& root, const ScanReport& report, StopSignals& stopSignals,
              ManifestWriter& manifest, RunJournal& journal, JournaledRecords* journaled) {
  TScanState& state = ScanState;
  const bool drawProgress = !options.quiet && StderrTakesProgressLine();
  // The completion step wakes the loop below at once: the scan ends when it
  // does, not at the next redraw.
  StepQueue queue([&stopSignals] { stopSignals.Wake(); });
  Completion completion;
  const auto start = std::chrono::steady_clock::now();
  try {
    state.worker = std::make_unique<tthread2>(
        queue, root.roots, completion, options.sequential ? ReadingMode::kSequential : ReadingMode::kForTheDrive);
  } catch (const std::exception& error) {  // no thread, or no memory for one
    std::fprintf(stderr, "pelorin-scan: cannot start the scan: %s\n", error.what());
    return Ran::kNotStarted;
  }
  bool interrupted = false;
  bool drawn = false;
  std::chrono::steady_clock::time_point interruptedAt;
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
      manifest.Discard();
      const int status = Stopped(journal, journaled);
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(status);
    }
    queue.RunPending();
    if (journaled != nullptr) journal.Keep(std::chrono::steady_clock::now());
    if (drawProgress && !interrupted && !completion.finished && state.busy.load()) {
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
  if (journaled != nullptr && journal.Resuming())
    std::fprintf(stderr,
                 "pelorin-scan: note: resumed: %llu files (%llu bytes) read before the stop, unchanged since, "
                 "were not read again\n",
                 static_cast<unsigned long long>(journaled->FilesKept()),
                 static_cast<unsigned long long>(journaled->BytesKept()));
}

// With `expected`, checks the drive against that manifest instead of
// printing its CRC: read in the manifest's order, each file is looked up by
// path among the manifest's, never opened because the manifest names it.
int Scan(const ScanOptions& options, const std::shared_ptr<const Exclusions>& exclusions,
         const Manifest* expected = nullptr) {
  // Ctrl-C and SIGTERM are taken here from the first moment, never by the
  // worker: they become its stop request, which ends the scan at once.
  StopSignals stopSignals;
  ScanReport report;
  report.expected = options.expected;
  const std::variant<ScanRoot, int> found = FindRoot(options, stopSignals, report);
  if (const int* status = std::get_if<int>(&found)) return *status;
  const ScanRoot& root = std::get<ScanRoot>(found);

  TScanState& state = ScanState;
  state.drive = root.letter;
  state.throughCache = options.cached;
  state.order = options.byName ? ListingOrder::kName : ListingOrder::kListing;
  if (exclusions && !exclusions->Empty()) {
    state.exclusions = exclusions;
    report.exclusions = exclusions->Given();
  }
  std::optional<ManifestCheck> check;
  if (expected != nullptr) {
    check.emplace(*expected);
    // The manifest checked against is never read as one of the drive's.
    if (const std::optional<FileIdentity> own = IdentifyPath(options.check)) check->SkipOwnFile(*own);
    state.order = expected->byName ? ListingOrder::kName : ListingOrder::kListing;
    state.records = &*check;
  }
  ManifestWriter manifest;
  if (!options.manifest.empty()) {
    // Refused before anything is read: a directory, a link of another
    // user's, a place where nothing can be made.
    if (!manifest.Open(options.manifest, PELORIN_VERSION, options.byName, report.exclusions))
      return ManifestFailed(options, report, "cannot write");
    state.records = &manifest;
  }
  // What a manifest or a check reads is kept as it goes, for --resume.
  RunJournal journal;
  std::optional<JournaledRecords> journaled;
  if (state.records != nullptr) {
    if (const std::optional<std::string> refused = BeginJournal(journal, options, expected, report.exclusions)) {
      manifest.Discard();
      return Usage(*refused);
    }
    journaled.emplace(*state.records, journal);
    state.records = &*journaled;
  }
  JournaledRecords* const kept = journaled ? &*journaled : nullptr;
  const auto start = std::chrono::steady_clock::now();
  switch (RunWorker(options, root, report, stopSignals, manifest, journal, kept)) {
    case Ran::kNotStarted:
      return kReadError;
    case Ran::kStopped:
      return Stopped(journal, kept);
    case Ran::kToItsEnd:
      break;
  }
  journal.Remove();  // the run is over, whatever its result

  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  report.bytes = state.byteCount.load();
  report.throughCache = options.cached || state.readFromCache.load();
  Notes(options, report, journal, kept);
  if (!state.readError && !state.worker->Terminated()) report.crc = state.crc;
  report.errorPath = state.errorPath;
  report.errorCode = state.errorCode;
  if (!report.crc) {
    PrintFailureJson(options, report);
    std::fprintf(stderr, "pelorin-scan: %s\n", ErrorText(report).c_str());
    return kReadError;
  }
  if (check) {
    if (check->Failed()) {
      report.errorCode = ENOMEM;
      PrintFailureJson(options, report);
      std::fprintf(stderr, "pelorin-scan: %s\n", std::strerror(ENOMEM));
      return kReadError;
    }
    return PrintDifferences(options, check->Finish(*report.crc, static_cast<std::uint64_t>(report.bytes)));
  }
  if (!options.manifest.empty() && !manifest.UnreadablePaths().empty())
    return IncompleteManifest(options, report, manifest);
  if (!options.manifest.empty() && !manifest.Finish(*report.crc, report.bytes))
    return ManifestFailed(options, report, "write error:");
  if (options.json) {
    std::fputs(ResultJson(report).c_str(), stdout);
  } else {
    // A manifest on standard output has the result in its last line: the
    // result line goes beside it, on standard error.
    std::fputs(ResultText(report).c_str(), manifest.InPlace() && options.manifest == "-" ? stderr : stdout);
  }
  return report.expected && *report.expected != *report.crc ? kMismatch : kDone;
}

// Checks a drive, a directory or another manifest against a manifest.
int Check(const ScanOptions& options) {
  const auto badManifest = [&options](const std::string& path, const std::string& message) {
    ScanReport report;
    report.errorPath = path;
    report.errorReason = message;
    PrintFailureJson(options, report);
    return Usage(message);
  };
  const std::variant<Manifest, std::string> read = ReadManifest(options.check);
  if (const auto* error = std::get_if<std::string>(&read)) return badManifest(options.check, *error);
  const Manifest& expected = std::get<Manifest>(read);
  int error = 0;
  if (DriveLetterOf(options.target) == 0 && KindOfPath(options.target, error) == PathKind::kOther) {
    // Two manifests: compared without reading either drive.
    if (options.resume) return Usage("--resume goes on with a run that reads a drive, not with two manifests");
    const std::variant<Manifest, std::string> other = ReadManifest(options.target);
    if (const auto* wrong = std::get_if<std::string>(&other)) return badManifest(options.target, *wrong);
    return PrintDifferences(options, Compare(expected, std::get<Manifest>(other)));
  }
  // The manifest's own patterns leave out of the drive what they left out
  // of it: an excluded file of the copy is not new.
  const auto patterns = ExclusionsOf(expected.exclusions);
  if (const auto* wrong = std::get_if<std::string>(&patterns)) return badManifest(options.check, *wrong);
  return Scan(options, std::get<std::shared_ptr<const Exclusions>>(patterns), &expected);
}

// Scans with the patterns of --exclude and --exclude-from.
int ScanWithExclusions(const ScanOptions& options) {
  const auto patterns = LoadExclusions(options.excludes);
  if (const auto* wrong = std::get_if<std::string>(&patterns)) {
    ScanReport report;
    report.errorReason = *wrong;
    PrintFailureJson(options, report);
    return Usage(*wrong);
  }
  return Scan(options, std::get<std::shared_ptr<const Exclusions>>(patterns));
}

}  // namespace

// A result that cannot be written is no result: a full disk, a closed
// standard output, a pipe whose reader is gone (with SIGPIPE ignored; by
// default the signal ends the program, as Unix programs do). Every write
// goes through the stream's buffer, so the final flush and close see any
// failure; a run that would have succeeded then fails.
int FinishOutput(int status) {
  errno = 0;
  bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  int error = errno;
  if (std::fclose(stdout) != 0 && !failed) {
    failed = true;
    error = errno;
  }
  if (!failed) return status;
  std::fprintf(stderr, "pelorin-scan: write error: %s\n", std::strerror(error != 0 ? error : EIO));
  return status == kDone ? kReadError : status;
}

}  // namespace pelorin

int main(int argc, char** argv) {
  using pelorin::ScanOptions;
  pelorin::UseUtf8Output();
  const std::vector<std::string> args = pelorin::ProgramArguments(argc, argv);
  const auto parsed = pelorin::ParseScanOptions(args);
  if (const auto* error = std::get_if<pelorin::UsageError>(&parsed)) return pelorin::Usage(error->message);
  const ScanOptions& options = std::get<ScanOptions>(parsed);
  switch (options.action) {
    case ScanOptions::Action::kHelp:
      std::fputs(pelorin::kScanUsage, stdout);
      return pelorin::FinishOutput(0);
    case ScanOptions::Action::kVersion:
      std::printf("pelorin-scan %s\n", PELORIN_VERSION);
      return pelorin::FinishOutput(0);
    case ScanOptions::Action::kList:
      return pelorin::FinishOutput(pelorin::ListDrives(pelorin::DriveTable::Read(), options.json));
    case ScanOptions::Action::kScan:
      break;
  }
  return pelorin::FinishOutput(options.check.empty() ? pelorin::ScanWithExclusions(options) : pelorin::Check(options));
}

// pelorin-scan: the window's scan from a terminal and from scripts.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bagit.h"
#include "bounded_call.h"
#include "check.h"
#include "compare_run.h"
#include "detached_thread.h"
#include "directory_root.h"
#include "drive_table.h"
#include "exclude_patterns.h"
#include "exit_status.h"
#include "expected_list.h"
#include "idle_priority.h"
#include "json_output.h"
#include "manifest_reader.h"
#include "monitoring.h"
#include "options.h"
#include "report.h"
#include "run_sinks.h"
#include "scan_run.h"
#include "scan_target.h"
#include "terminal.h"
#include "update_run.h"
#include "verdict_counts.h"

namespace pelorin {
namespace {

// Every drive's used space, asked for all at once, each within the bound;
// as lines, or as one JSON array.
int ListDrives(const DriveTable& table, bool json) {
  const auto shared = std::make_shared<const DriveTable>(table);
  std::vector<BackgroundCall<DiskSpace>> queries;
  queries.reserve(table.Drives().size());
  for (const Drive& drive : table.Drives())
    queries.emplace_back([shared, letter = drive.letter] { return shared->QueryDiskSpace(letter); });
  const auto deadline = std::chrono::steady_clock::now() + 2 * kDriveAnswerBound;
  std::vector<std::optional<std::int64_t>> used(table.Drives().size());
  for (std::size_t i = 0; i < table.Drives().size(); ++i) {
    const std::optional<DiskSpace> space = queries[i].WaitUntil(deadline);
    if (space && space->total >= 0 && space->freeToUser >= 0) used[i] = space->total - space->freeToUser;
    if (!json) std::fputs(DriveListLine(table.Drives()[i], used[i]).c_str(), stdout);
  }
  if (json) std::fputs(DriveListJson(table.Drives(), used).c_str(), stdout);
  return kDone;
}

// Reads the drive or directory the command names for `sink`; `report`
// tells how it went.
int Scan(const ScanOptions& options, const std::shared_ptr<const Exclusions>& exclusions, RunSink& sink,
         ScanReport& report) {
  // Ctrl-C and SIGTERM are taken here from the first moment, never by the
  // worker: they become its stop request, which ends the scan at once.
  StopSignals stopSignals;
  report.expected = options.expected;
  report.update = options.update;  // its object has "update" whatever the outcome
  const std::variant<ScanTarget, int> found = FindTarget(options, stopSignals, report);
  if (const int* status = std::get_if<int>(&found)) return *status;
  return RunScan(options, std::get<ScanTarget>(found), exclusions, sink, stopSignals, report);
}

// Checks a bag, where it stands unless a directory is named.
template <typename Refuse>
int CheckBag(const ScanOptions& options, HashAlgorithm given, const Refuse& refuse, ScanReport& report) {
  const std::variant<Bag, std::string> read = ReadBag(options.check, given);
  if (const auto* wrong = std::get_if<std::string>(&read)) return refuse(options.check, *wrong);
  const Bag& bag = std::get<Bag>(read);
  ScanOptions run = options;
  if (run.target.empty()) run.target = options.check;
  CheckSink sink(bag.manifest, &bag);
  return Scan(run, nullptr, sink, report);
}

// Checks a drive, a directory or another manifest against a manifest, or
// against another tool's list.
int Check(const ScanOptions& options, ScanReport& outcome) {
  const auto badManifest = [&options](const std::string& path, const std::string& message) {
    ScanReport report;
    report.errorPath = path;
    report.errorReason = message;
    PrintFailureJson(options, report);
    return Usage(message);
  };
  int error = 0;
  const HashAlgorithm given = options.hash.value_or(HashAlgorithm::kNone);
  if (KindOfPath(options.check, error) == PathKind::kDirectory) {
    if (options.Rolling()) return badManifest(options.check, "--max-duration and --max-bytes do not apply to a bag");
    return CheckBag(options, given, badManifest, outcome);
  }
  if (options.target.empty()) return badManifest({}, "no drive or directory given (see --help)");
  const std::variant<Manifest, std::string> read = ReadExpectedList(options.check, given);
  if (const auto* wrong = std::get_if<std::string>(&read)) return badManifest(options.check, *wrong);
  const Manifest& expected = std::get<Manifest>(read);
  if (expected.hashByLength && !options.quiet)
    std::fputs(
        "pelorin-scan: note: the list's hashes of 64 digits are taken for sha256's; --hash blake3 reads "
        "them as BLAKE3's\n",
        stderr);
  if (DriveLetterOf(options.target) == 0 && KindOfPath(options.target, error) == PathKind::kOther) {
    // Two manifests: compared without reading either drive.
    if (options.resume)
      return badManifest(options.target, "--resume goes on with a run that reads a drive, not with two manifests");
    if (options.Rolling())
      return badManifest(options.target, "a rolling check reads a drive or directory, not another manifest");
    const std::variant<Manifest, std::string> other = ReadManifest(options.target);
    if (const auto* wrong = std::get_if<std::string>(&other)) return badManifest(options.target, *wrong);
    const Manifest& found = std::get<Manifest>(other);
    ManifestCheck check(expected);
    HearManifest(check, expected, found);
    ScanReport& report = outcome;
    auto csv = OpenReport(options, report);
    if (const int* status = std::get_if<int>(&csv)) return *status;
    if (auto& opened = std::get<std::unique_ptr<CsvReport>>(csv))
      if (const std::optional<int> status = WriteReport(options, report, check, *opened)) return *status;
    Differences differences = FinishCompare(check, found);
    report.verdicts = CountVerdicts(differences);
    return PrintDifferences(options, std::move(differences), report);
  }
  // The manifest's own patterns leave out of the drive what they left out
  // of it: an excluded file of the copy is not new.
  const auto patterns = ExclusionsOf(expected.exclusions);
  if (const auto* wrong = std::get_if<std::string>(&patterns)) return badManifest(options.check, *wrong);
  CheckSink sink(expected);
  return Scan(options, std::get<std::shared_ptr<const Exclusions>>(patterns), sink, outcome);
}

// Brings a manifest up to date, reading only the files it does not list as
// they are: with the manifest's own order, hash and patterns.
int Update(const ScanOptions& options, ScanReport& report) {
  std::variant<UpdatePlan, int> planned = PlanUpdate(options);
  if (const int* status = std::get_if<int>(&planned)) return *status;
  const UpdatePlan& plan = std::get<UpdatePlan>(planned);
  UpdateSink sink(PELORIN_VERSION, plan.old);
  return Scan(plan.options, plan.exclusions, sink, report);
}

// Scans with the patterns of --exclude and --exclude-from: the drive's
// result, or with --manifest or --sums a manifest or list of it too.
int ScanWithExclusions(const ScanOptions& options, ScanReport& report) {
  if (options.update) return Update(options, report);
  const auto patterns = ExclusionsOrRefusal(options);
  if (const int* status = std::get_if<int>(&patterns)) return *status;
  const auto& exclusions = std::get<std::shared_ptr<const Exclusions>>(patterns);
  if (options.manifest.empty() && options.sums.empty()) {
    ResultSink result;
    return Scan(options, exclusions, result, report);
  }
  ManifestSink manifest(PELORIN_VERSION);
  return Scan(options, exclusions, manifest, report);
}

}  // namespace

// A result that cannot be written is no result: a full disk, a closed
// standard output, a pipe whose reader is gone (with SIGPIPE ignored; by
// default the signal ends the program, as Unix programs do). Every write
// goes through the stream's buffer, so the final flush and close see any
// failure; a run that would have succeeded then fails. A text longer than
// the buffer is written as it is put, and the reason it failed, if it did,
// is then `failedWith`: by the final flush, errno has moved on.
int FinishOutput(int status, int failedWith = 0) {
  errno = 0;
  bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  int error = failedWith != 0 ? failedWith : errno;
  if (std::fclose(stdout) != 0 && !failed) {
    failed = true;
    error = errno;
  }
  if (!failed) return status;
  std::fprintf(stderr, "pelorin-scan: write error: %s\n", std::strerror(error != 0 ? error : EIO));
  return status == kDone ? kReadError : status;
}

}  // namespace pelorin

namespace pelorin {
namespace {

int Run(int argc, char** argv) {
  UseUtf8Output();
  const std::vector<std::string> args = ProgramArguments(argc, argv);
  const auto parsed = ParseScanOptions(args);
  if (const auto* error = std::get_if<UsageError>(&parsed)) return UsageOfMonitored(args, Usage(error->message));
  const ScanOptions& options = std::get<ScanOptions>(parsed);
  switch (options.action) {
    case ScanOptions::Action::kHelp:
      return FinishOutput(0, std::fputs(kScanUsage, stdout) == EOF ? errno : 0);
    case ScanOptions::Action::kVersion:
      std::printf("pelorin-scan %s\n", PELORIN_VERSION);
      return FinishOutput(0);
    case ScanOptions::Action::kList:
      return FinishOutput(ListDrives(DriveTable::Read(), options.json));
    case ScanOptions::Action::kScan:
      break;
  }
  // Before any reader starts, so that every thread of the run has it.
  if (options.idle)
    if (const std::optional<std::string> failed = EnterIdlePriority())
      std::fprintf(stderr, "pelorin-scan: note: not at idle priority: %s; the run goes on\n", failed->c_str());
  if (!options.compare.empty()) return FinishOutput(CompareRun(options));
  // How the run went, for --metrics and --nagios: its status and what its
  // report holds, whatever the outcome.
  ScanReport report;
  const int status = options.check.empty() ? ScanWithExclusions(options, report) : Check(options, report);
  return FinishOutput(Monitored(options, report, status));
}

}  // namespace
}  // namespace pelorin

// What the library throws (memory that cannot be had) ends the run as a
// failure that says why, never as an abort.
int main(int argc, char** argv) {
  // Under an address-space limit that leaves no heap at all, not even the
  // exception that says so could be made, and the first allocation would
  // abort the program: a little room is asked for first, and its absence
  // is a failure said as one. (malloc's, as even a nothrow new throws
  // inside, and would abort as well.)
  if (const std::unique_ptr<void, decltype(&std::free)> room(std::malloc(std::size_t{64} * 1024), &std::free);
      room == nullptr) {
    std::fputs("pelorin-scan: out of memory\n", stderr);
    return pelorin::kReadError;
  }
  int status = pelorin::kReadError;
  try {
    status = pelorin::Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pelorin-scan: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "pelorin-scan: unexpected failure\n");
  }
  return pelorin::FinishMain(status);  // calls given up on may still run
}

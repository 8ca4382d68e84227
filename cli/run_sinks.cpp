#include "run_sinks.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "check_job.h"
#include "escape_name.h"
#include "exit_status.h"
#include "json_output.h"
#include "rolling.h"
#include "text.h"
#include "verdict_counts.h"

namespace pelorin {

namespace {

// The result: a line on `line` (standard output, unless a manifest is
// there), or with --json one object on standard output.
int SayResult(const ScanOptions& options, const ScanReport& report, std::FILE* line) {
  // With --nagios, the plugin's line is all standard output has: the
  // result goes beside it.
  if (options.nagios) line = stderr;
  std::fputs((options.json ? ResultJson(report) : ResultText(report)).c_str(), options.json ? stdout : line);
  return report.expected && *report.expected != *report.crc ? kMismatch : kDone;
}

// The manifest (or list of sums) `file` could not be made or written, for
// errno's reason: said on standard error, and with --json as the run's one
// object.
int ManifestFailed(const ScanOptions& options, ScanReport& report, const std::string& file, const char* what) {
  const int error = errno;
  report.errorPath = file;
  report.errorCode = error;
  report.writing = true;
  PrintFailureJson(options, report);
  std::fprintf(stderr, "pelorin-scan: %s %s: %s\n", what, EscapeName(file).c_str(), std::strerror(error));
  return kReadError;
}

// `file` was not written, as `path` (named as a manifest names it) could
// not be listed in it, for `reason`.
int FileRefused(const ScanOptions& options, ScanReport& report, const std::string& file, const std::string& path,
                int error, const std::string& reason) {
  report.errorPath = path;
  report.errorPathEscaped = true;
  report.errorCode = error;
  report.errorReason = reason;
  report.writing = true;
  PrintFailureJson(options, report);
  std::fprintf(stderr, "pelorin-scan: cannot write %s: %s: %s\n", EscapeName(file).c_str(), path.c_str(),
               reason.c_str());
  return kReadError;
}

constexpr const char* kUntimed = "modified at a time a manifest cannot hold (before year 1 or after 9999)";

std::string Unhashed(std::optional<HashAlgorithm> hash) {
  if (!hash) return "a hash of it that was not asked for";
  return "no " + std::string(NameOf(*hash)) + " hash of it was taken";
}

}  // namespace

std::optional<int> ResultSink::Prepare(const ScanOptions& /*options*/, ScanReport& /*report*/, ScanRequest& request) {
  request.skipped = skipped_;
  return std::nullopt;
}

void ResultSink::Describe(ScanReport& report) const { report.skipped = skipped_->Paths(); }

int ResultSink::Finish(const ScanOptions& options, ScanReport& report) { return SayResult(options, report, stdout); }

std::optional<int> ManifestSink::Prepare(const ScanOptions& options, ScanReport& report, ScanRequest& request) {
  // Refused before anything is read: a directory, a link of another
  // user's, a place where nothing can be made.
  if (!options.manifest.empty()) {
    manifest_ = std::make_unique<ManifestWriter>(options.hash.value_or(HashAlgorithm::kNone));
    if (!manifest_->Open(options.manifest, version_, options.byName, report.exclusions))
      return ManifestFailed(options, report, options.manifest, "cannot write");
  }
  if (!options.sums.empty()) {
    sums_ = std::make_unique<SumsWriter>(options.hash.value_or(HashAlgorithm::kNone));
    if (!sums_->Open(options.sums)) {
      const int status = ManifestFailed(options, report, options.sums, "cannot write");
      if (manifest_) manifest_->Discard();
      return status;
    }
  }
  if (manifest_ && sums_) both_ = std::make_unique<PairedRecords>(*manifest_, *sums_);
  request.hash = options.hash.value_or(HashAlgorithm::kNone);
  report.hash = request.hash;
  return std::nullopt;
}

FileRecords* ManifestSink::Records() noexcept {
  if (both_) return both_.get();
  if (manifest_) return manifest_.get();
  return sums_.get();
}

void ManifestSink::Discard() noexcept {
  if (manifest_) manifest_->Discard();
  if (sums_) sums_->Discard();
}

int ManifestSink::Finish(const ScanOptions& options, ScanReport& report) {
  if (!(manifest_ ? manifest_->UnreadablePaths() : sums_->UnreadablePaths()).empty())
    return Incomplete(options, report);
  // Neither is put in place where the other is known to fail.
  if (manifest_ && (!manifest_->Untimed().empty() || !manifest_->Unhashed().empty())) {
    if (sums_) sums_->Discard();
    return Unwritten(options, report);
  }
  if (sums_ && !sums_->Finish()) {
    if (manifest_) manifest_->Discard();
    return SumsUnwritten(options, report);
  }
  if (manifest_ && !manifest_->Finish(*report.crc, report.bytes)) return Unwritten(options, report);
  // Said whatever -q: it is of the list written, not of the run.
  if (sums_ && !sums_->NotUtf8().empty())
    std::fprintf(stderr,
                 "pelorin-scan: note: b3sum --check reads no list with a name that is not UTF-8, as %s has: %s\n",
                 EscapeName(options.sums).c_str(), sums_->NotUtf8().c_str());
  // A manifest or list on standard output has the result in its last line:
  // the result line goes beside it, on standard error.
  const bool onStdout = (manifest_ && manifest_->InPlace() && options.manifest == "-") ||
                        (sums_ && sums_->InPlace() && options.sums == "-");
  return SayResult(options, report, onStdout ? stderr : stdout);
}

// The manifest could not be finished: a write failed, or a file's time
// was one it cannot hold, or it had no hash, said with the file's path.
int ManifestSink::Unwritten(const ScanOptions& options, ScanReport& report) {
  if (!manifest_->Untimed().empty())
    return FileRefused(options, report, options.manifest, manifest_->Untimed(), EOVERFLOW, kUntimed);
  if (!manifest_->Unhashed().empty())
    return FileRefused(options, report, options.manifest, manifest_->Unhashed(), EINVAL, Unhashed(options.hash));
  return ManifestFailed(options, report, options.manifest, "write error:");
}

int ManifestSink::SumsUnwritten(const ScanOptions& options, ScanReport& report) {
  if (!sums_->Unhashed().empty())
    return FileRefused(options, report, options.sums, sums_->Unhashed(), EINVAL, Unhashed(options.hash));
  return ManifestFailed(options, report, options.sums, "write error:");
}

// Every path the manifest lacks is named on standard error, and no CRC is
// said. A list of sums has no way to say what it lacks: none is left.
int ManifestSink::Incomplete(const ScanOptions& options, ScanReport& report) {
  if (sums_) sums_->Discard();
  if (manifest_ && !manifest_->Finish(0, 0)) return Unwritten(options, report);
  report.crc.reset();
  report.unreadable = manifest_ ? manifest_->UnreadablePaths() : sums_->UnreadablePaths();
  report.errorPath = ShownPath(report.unreadable.front().first);
  report.errorCode = report.unreadable.front().second;
  report.errorPathEscaped = true;
  if (options.json) std::fputs(ResultJson(report).c_str(), stdout);
  for (const auto& [path, error] : report.unreadable)
    std::fprintf(stderr, "pelorin-scan: unreadable: %s: %s\n", ShownPath(path).c_str(), std::strerror(error));
  if (manifest_)
    std::fprintf(stderr, "pelorin-scan: %zu unreadable; the manifest lists the rest, and no drive CRC\n",
                 report.unreadable.size());
  if (sums_)
    std::fprintf(stderr, "pelorin-scan: %zu unreadable; no list of sums was written: it cannot say what it lacks\n",
                 report.unreadable.size());
  return kReadError;
}

std::variant<std::unique_ptr<CsvReport>, int> OpenReport(const ScanOptions& options, ScanReport& report) {
  if (options.report.empty()) return std::unique_ptr<CsvReport>();
  auto csv = std::make_unique<CsvReport>();
  if (!csv->Open(options.report)) return ManifestFailed(options, report, options.report, "cannot write");
  return csv;
}

std::optional<int> WriteReport(const ScanOptions& options, ScanReport& report, const ManifestCheck& check,
                               CsvReport& csv) {
  check.EachRow(options.reportAll, [&csv](const CheckRow& row) { csv.Add(row); });
  if (!csv.Finish()) return ManifestFailed(options, report, options.report, "write error:");
  return std::nullopt;
}

std::optional<int> CheckSink::Prepare(const ScanOptions& options, ScanReport& report, ScanRequest& request) {
  // The list checked against is never read as one of the drive's, nor the
  // report being written.
  PrepareCheck(expected_, options.check, check_, request);
  auto opened = OpenReport(options, report);
  if (const int* status = std::get_if<int>(&opened)) return *status;
  csv_ = std::move(std::get<std::unique_ptr<CsvReport>>(opened));
  if (csv_) check_.SkipOwnFile(csv_->File());
  return std::nullopt;
}

int CheckSink::Finish(const ScanOptions& options, ScanReport& report) {
  if (check_.Failed()) {
    Discard();
    report.errorCode = ENOMEM;
    PrintFailureJson(options, report);
    std::fprintf(stderr, "pelorin-scan: %s\n", std::strerror(ENOMEM));
    return kReadError;
  }
  if (csv_)
    if (const std::optional<int> status = WriteReport(options, report, check_, *csv_)) return *status;
  Differences differences = check_.Finish(*report.crc, static_cast<std::uint64_t>(report.bytes));
  report.verdicts = CountVerdicts(differences);
  return PrintDifferences(options, std::move(differences), report, bag_);
}

int CheckSink::FinishPart(const ScanOptions& options, ScanReport& report) {
  Discard();
  if (check_.Failed()) {
    report.errorCode = ENOMEM;
    PrintFailureJson(options, report);
    std::fprintf(stderr, "pelorin-scan: %s\n", std::strerror(ENOMEM));
    return kReadError;
  }
  Differences differences = SoFar(check_.Finish(0, 0));
  VerdictCounts counts = CountVerdicts(differences);
  if (report.rolling) {
    // Of the files checked so far in the cycle only: a file of the list
    // not read yet is no match; a new one is a file found all the same.
    counts.match = CountChecked(check_, expected_).same;
    counts.files = report.rolling->filesChecked + counts.added + counts.unchecked;
  }
  report.verdicts = counts;
  return PrintDifferences(options, std::move(differences), report);
}

int PrintDifferences(const ScanOptions& options, Differences differences, const ScanReport& report, const Bag* bag) {
  // Not everything could be checked: the first path that was not is the
  // run's error.
  ScanReport failure;
  failure.errorPathEscaped = true;
  if (!differences.unreadable.empty()) {
    failure.errorPath = differences.unreadable.front().path;
    failure.errorCode = differences.unreadable.front().error;
  } else if (!differences.unchecked.empty()) {
    failure.errorPath = differences.unchecked.front();
    failure.errorReason = differences.WhyUnchecked();
  }
  const bool complete = differences.Complete();
  std::optional<BagVerdict> verdict;
  if (bag != nullptr) verdict = JudgeBag(*bag, differences);
  const bool valid = differences.None() && (!verdict || verdict->valid);
  const int status = !complete ? kReadError : valid ? kDone : kMismatch;
  const ScanReport* error = complete ? nullptr : &failure;
  const RollingCycle* rolling = report.rolling ? &*report.rolling : nullptr;
  if (options.json) {
    std::fputs(
        CheckJson(std::move(differences), report.throughCache, error, bag, verdict ? &*verdict : nullptr, rolling)
            .c_str(),
        stdout);
  } else {
    // With --nagios, the plugin's line is all standard output has: what
    // differs goes beside it.
    std::FILE* const out = options.nagios ? stderr : stdout;
    std::fputs(DifferencesText(differences, options.listNew, rolling != nullptr && !rolling->complete).c_str(), out);
    if (bag != nullptr) std::fputs(BagText(*bag, *verdict).c_str(), out);
    if (rolling != nullptr) std::fputs(RollingText(*rolling).c_str(), out);
  }
  return status;
}

}  // namespace pelorin

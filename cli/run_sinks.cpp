#include "run_sinks.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "escape_name.h"
#include "exit_status.h"
#include "file_identity.h"
#include "json_output.h"
#include "text.h"

namespace pelorin {

namespace {

// The result: a line on `line` (standard output, unless a manifest is
// there), or with --json one object on standard output.
int SayResult(const ScanOptions& options, const ScanReport& report, std::FILE* line) {
  std::fputs((options.json ? ResultJson(report) : ResultText(report)).c_str(), options.json ? stdout : line);
  return report.expected && *report.expected != *report.crc ? kMismatch : kDone;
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

constexpr const char* kUntimed = "modified at a time a manifest cannot hold (before year 1 or after 9999)";

}  // namespace

std::optional<int> ResultSink::Prepare(const ScanOptions& /*options*/, ScanReport& /*report*/, ScanRequest& request) {
  request.skipped = skipped_;
  return std::nullopt;
}

void ResultSink::Describe(ScanReport& report) const { report.skipped = skipped_->Paths(); }

int ResultSink::Finish(const ScanOptions& options, ScanReport& report) { return SayResult(options, report, stdout); }

std::optional<int> ManifestSink::Prepare(const ScanOptions& options, ScanReport& report, ScanRequest& /*request*/) {
  // Refused before anything is read: a directory, a link of another
  // user's, a place where nothing can be made.
  if (!manifest_.Open(options.manifest, version_, options.byName, report.exclusions))
    return ManifestFailed(options, report, "cannot write");
  return std::nullopt;
}

int ManifestSink::Finish(const ScanOptions& options, ScanReport& report) {
  if (!manifest_.UnreadablePaths().empty()) return Incomplete(options, report);
  if (!manifest_.Finish(*report.crc, report.bytes)) return Unwritten(options, report);
  // A manifest on standard output has the result in its last line: the
  // result line goes beside it, on standard error.
  return SayResult(options, report, manifest_.InPlace() && options.manifest == "-" ? stderr : stdout);
}

// The manifest could not be finished: a write failed, or a file's time
// was one it cannot hold, said with the file's path.
int ManifestSink::Unwritten(const ScanOptions& options, ScanReport& report) {
  const std::string& untimed = manifest_.Untimed();
  if (untimed.empty()) return ManifestFailed(options, report, "write error:");
  report.errorPath = untimed;
  report.errorPathEscaped = true;
  report.errorCode = EOVERFLOW;
  report.errorReason = kUntimed;
  report.writing = true;
  PrintFailureJson(options, report);
  std::fprintf(stderr, "pelorin-scan: cannot write %s: %s: %s\n", EscapeName(options.manifest).c_str(), untimed.c_str(),
               kUntimed);
  return kReadError;
}

// Every path the manifest lacks is named on standard error, and no CRC is
// said.
int ManifestSink::Incomplete(const ScanOptions& options, ScanReport& report) {
  if (!manifest_.Finish(0, 0)) return Unwritten(options, report);
  report.crc.reset();
  report.unreadable = manifest_.UnreadablePaths();
  report.errorPath = ShownPath(report.unreadable.front().first);
  report.errorCode = report.unreadable.front().second;
  report.errorPathEscaped = true;
  if (options.json) std::fputs(ResultJson(report).c_str(), stdout);
  for (const auto& [path, error] : report.unreadable)
    std::fprintf(stderr, "pelorin-scan: unreadable: %s: %s\n", ShownPath(path).c_str(), std::strerror(error));
  std::fprintf(stderr, "pelorin-scan: %zu unreadable; the manifest lists the rest, and no drive CRC\n",
               report.unreadable.size());
  return kReadError;
}

std::optional<int> CheckSink::Prepare(const ScanOptions& options, ScanReport& /*report*/, ScanRequest& request) {
  // The manifest checked against is never read as one of the drive's.
  if (const std::optional<FileIdentity> own = IdentifyPath(options.check)) check_.SkipOwnFile(*own);
  request.order = expected_.byName ? ListingOrder::kName : ListingOrder::kListing;
  // The list's hash is taken of each file in the same read as its CRC.
  request.hash = expected_.hash;
  return std::nullopt;
}

int CheckSink::Finish(const ScanOptions& options, ScanReport& report) {
  if (check_.Failed()) {
    report.errorCode = ENOMEM;
    PrintFailureJson(options, report);
    std::fprintf(stderr, "pelorin-scan: %s\n", std::strerror(ENOMEM));
    return kReadError;
  }
  return PrintDifferences(options, check_.Finish(*report.crc, static_cast<std::uint64_t>(report.bytes)), report, bag_);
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
  if (options.json) {
    std::fputs(
        CheckJson(std::move(differences), report.throughCache, error, bag, verdict ? &*verdict : nullptr).c_str(),
        stdout);
  } else {
    std::fputs(DifferencesText(differences, options.listNew).c_str(), stdout);
    if (bag != nullptr) std::fputs(BagText(*bag, *verdict).c_str(), stdout);
  }
  return status;
}

}  // namespace pelorin

#include "monitoring.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include "escape_name.h"
#include "exit_status.h"
#include "nagios.h"
#include "output_file.h"
#include "run_metrics.h"

namespace pelorin {

namespace {

// The drive or directory as a full path, as a label names it: the one the
// run was given where it could not be made full.
std::string FullRoot(const std::string& given) {
  if (given.empty()) return given;
  try {
    const std::u8string bytes(given.begin(), given.end());
    std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(bytes)).lexically_normal();
    if (full.has_relative_path() && full.filename().empty()) full = full.parent_path();  // no trailing separator
    const std::u8string text = full.u8string();
    return {text.begin(), text.end()};
  } catch (const std::exception&) {
    return given;
  }
}

// The last success time the file there now gives `root`: from a regular
// file only (never a FIFO that would hold the run), and from its first
// kMetricsTextBound bytes.
std::optional<std::int64_t> PreviousSuccess(const std::string& file, const std::string& root) {
  std::error_code error;
  const std::u8string bytes(file.begin(), file.end());
  if (!std::filesystem::is_regular_file(std::filesystem::path(bytes), error)) return std::nullopt;
  std::ifstream in(std::filesystem::path(bytes), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMetricsTextBound, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return LastSuccessIn(text, root);
}

bool WriteMetrics(const std::string& file, const RunMetrics& metrics) {
  // Only ever replaced by rename: a FIFO there would hold the run for ever.
  OutputFile out;
  if (!out.OpenReplacing(file)) return false;
  const std::string text = MetricsText(metrics);
  if (std::fwrite(text.data(), 1, text.size(), out.Stream()) != text.size()) {
    const int error = errno;
    out.Discard();
    errno = error;
    return false;
  }
  return out.Commit();
}

std::int64_t UnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

int Monitored(const ScanOptions& options, const ScanReport& report, int status) {
  RunOutcome outcome;
  outcome.status = status;
  outcome.check = !options.check.empty();
  outcome.verdicts = report.verdicts;
  outcome.partial = report.rolling && !report.rolling->complete;
  outcome.bytes = report.readBytes.value_or(report.bytes);
  outcome.seconds = report.seconds;
  bool unwritten = false;
  if (!options.metrics.empty()) {
    RunMetrics metrics;
    // A drive given by its letter is labelled by the letter, wherever it is
    // mounted and whether it is there at all: its series must not change
    // name exactly when the drive is missing.
    if (const char letter = DriveLetterOf(options.target); letter != 0)
      metrics.root = std::string{static_cast<char>(letter + ('a' - 'A')), ':'};
    else
      metrics.root = FullRoot(!report.path.empty()      ? report.path
                              : !options.target.empty() ? options.target
                                                        : options.check);
    metrics.verdicts = report.verdicts;
    if (report.verdicts) metrics.files = report.verdicts->files;
    if (report.rolling) {
      metrics.cycleCoverage = report.rolling->coverage;
      metrics.cycleComplete = report.rolling->lastComplete;
    }
    if (report.expected && report.crc) metrics.expectedCrcMatch = *report.expected == *report.crc;
    metrics.bytesRead = outcome.bytes;
    metrics.seconds = report.seconds;
    metrics.success = status == kDone || status == kMismatch;
    metrics.endedAt = UnixSeconds();
    metrics.lastSuccess =
        metrics.success ? std::optional<std::int64_t>(metrics.endedAt) : PreviousSuccess(options.metrics, metrics.root);
    if (!WriteMetrics(options.metrics, metrics)) {
      const int error = errno;
      std::fprintf(stderr, "pelorin-scan: cannot write %s: %s\n", EscapeName(options.metrics).c_str(),
                   error == EINVAL ? "not a regular file (the metrics file is replaced whole)" : std::strerror(error));
      unwritten = true;
    }
  }
  if (!options.nagios) return unwritten && status == kDone ? kReadError : status;
  outcome.metricsUnwritten = unwritten;
  std::fputs(NagiosLine(outcome).c_str(), stdout);
  return NagiosStatusOf(outcome);
}

int UsageOfMonitored(const std::vector<std::string>& args, int status) {
  if (std::find(args.begin(), args.end(), std::string_view("--nagios")) == args.end()) return status;
  RunOutcome outcome;
  outcome.status = kUsage;
  std::fputs(NagiosLine(outcome).c_str(), stdout);
  return NagiosStatusOf(outcome);
}

}  // namespace pelorin

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "verdict_counts.h"

namespace pelorin {

// One run of a scan or check as Prometheus gauges, for the node exporter's
// textfile collector: every family is labelled by the root the run read.
struct RunMetrics {
  // The drive or directory, as a full path; its label shows it as a
  // terminal would (EscapeName): valid UTF-8, no control character raw.
  std::string root;
  // A check that finished: its files by verdict.
  std::optional<VerdictCounts> verdicts;
  std::optional<std::uint64_t> files;  // the files the run checked or read, where it knows them
  // Whether the drive's CRC is the one --expect gave: only where it was
  // given and the CRC was had.
  std::optional<bool> expectedCrcMatch;
  std::int64_t bytesRead = 0;
  double seconds = 0;
  // The run read everything it meant to and said its result (damage found
  // is a result: the verdicts tell it).
  bool success = false;
  std::int64_t endedAt = 0;  // Unix seconds
  // The last run that succeeded: this one, or one before it; none where
  // none is known.
  std::optional<std::int64_t> lastSuccess;
  // A rolling check's share of the cycle checked so far (0 to 1), and when
  // its last full cycle completed.
  std::optional<double> cycleCoverage;
  std::optional<std::int64_t> cycleComplete;
};

// A label's value as the text format writes it between its quotes: a
// backslash, a double quote and a line feed escaped, all else as it is.
std::string PrometheusLabelValue(std::string_view value);

// The text format 0.0.4: each family's HELP and TYPE, then its samples.
std::string MetricsText(const RunMetrics& metrics);

// The last success time that a file written by MetricsText gave `root`,
// read from `text` (only that one line is looked at, and only the first
// `kMetricsTextBound` bytes of `text`); none where it gives none.
inline constexpr std::size_t kMetricsTextBound = 1U << 20U;
std::optional<std::int64_t> LastSuccessIn(std::string_view text, std::string_view root);

}  // namespace pelorin

/*
 * Renders a run's figures as Prometheus text, each metric a gauge labelled with the run's root,
 * and finds the last success time again in such a text. MetricsText feeds Families one metric at a
 * time and takes the finished string at the end. LastSuccessIn rebuilds the start of the line from
 * the same name and RootLabel, so a change to the label or its escaping must hold for both.
 */
#include "run_metrics.h"

#include <charconv>
#include <cstdio>

#include "escape_name.h"

namespace pelorin {

namespace {

constexpr std::string_view kLastSuccess = "pelorin_scan_last_success_timestamp_seconds";

// The root's label: its name as a terminal shows it (the format is UTF-8,
// and the file is read by people too), escaped as the format escapes it.
std::string RootLabel(std::string_view root) { return "root=\"" + PrometheusLabelValue(EscapeName(root)) + "\""; }

// A name and its samples' label set, and each sample's line.
class Families {
 public:
  explicit Families(std::string_view root) : labels_(RootLabel(root)) {}

  // Once for each name, ahead of its samples, as the format allows one HELP and one TYPE line per
  // metric. `help` goes in unescaped, so it must hold no newline or backslash.
  void Begin(std::string_view name, std::string_view help) {
    text_ += "# HELP ";
    text_ += name;
    text_ += ' ';
    text_ += help;
    text_ += "\n# TYPE ";
    text_ += name;
    text_ += " gauge\n";
  }
  // With the verdict "match" and the value "12" the line ends in `,verdict="match"} 12`; an empty
  // verdict leaves the root as the only label. The verdict is not escaped here.
  void Sample(std::string_view name, std::string_view value, std::string_view verdict = {}) {
    text_ += name;
    text_ += '{';
    text_ += labels_;
    if (!verdict.empty()) {
      text_ += ",verdict=\"";
      text_ += verdict;
      text_ += '"';
    }
    text_ += "} ";
    text_ += value;
    text_ += '\n';
  }
  void One(std::string_view name, std::string_view help, std::string_view value) {
    Begin(name, help);
    Sample(name, value);
  }
  // Moves the text out, so it is callable only on an object given up with std::move.
  [[nodiscard]] std::string Text() && { return std::move(text_); }

 private:
  std::string labels_;
  std::string text_;
};

// Fixed notation with six decimals: 0.5 gives "0.500000".
std::string Decimal(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6f", value);
  return buffer;
}

}  // namespace

// One pass over the input, so a backslash added here is never escaped again: `a"b` becomes `a\"b`.
std::string PrometheusLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string MetricsText(const RunMetrics& metrics) {
  Families out(metrics.root);
  if (metrics.verdicts) {
    const VerdictCounts& v = *metrics.verdicts;
    constexpr std::string_view kName = "pelorin_scan_verdict_files";
    out.Begin(kName, "Files of the last check by verdict.");
    const std::pair<std::string_view, std::uint64_t> rows[] = {
        {"match", v.match},     {"damaged", v.damaged},       {"modified", v.modified},
        {"changed", v.changed}, {"moved", v.moved},           {"missing", v.missing},
        {"new", v.added},       {"unreadable", v.unreadable}, {"unchecked", v.unchecked}};
    // A count of zero is written too, so every verdict has its sample whenever a check gave
    // counts.
    for (const auto& [verdict, count] : rows) out.Sample(kName, std::to_string(count), verdict);
  }
  // An absent figure leaves its whole metric out: a 0 would read as a measured value.
  if (metrics.files)
    out.One("pelorin_scan_files", "Files the last run checked or read.", std::to_string(*metrics.files));
  if (metrics.expectedCrcMatch)
    out.One("pelorin_scan_expected_crc_match", "Whether the drive's CRC was the one expected (1) or not (0).",
            *metrics.expectedCrcMatch ? "1" : "0");
  out.One("pelorin_scan_read_bytes", "Bytes the last run read.", std::to_string(metrics.bytesRead));
  out.One("pelorin_scan_duration_seconds", "How long the last run took.", Decimal(metrics.seconds));
  out.One("pelorin_scan_success", "Whether the last run read all it meant to and gave its result (1) or not (0).",
          metrics.success ? "1" : "0");
  out.One("pelorin_scan_last_run_timestamp_seconds", "When the last run ended, in Unix time.",
          std::to_string(metrics.endedAt));
  if (metrics.lastSuccess)
    out.One(kLastSuccess, "When the last run that succeeded ended, in Unix time.",
            std::to_string(*metrics.lastSuccess));
  if (metrics.cycleCoverage)
    out.One("pelorin_scan_cycle_coverage_ratio", "The share of the rolling check's cycle checked so far.",
            Decimal(*metrics.cycleCoverage));
  if (metrics.cycleComplete)
    out.One("pelorin_scan_cycle_complete_timestamp_seconds",
            "When the rolling check last completed a full cycle, in Unix time.",
            std::to_string(*metrics.cycleComplete));
  return std::move(out).Text();
}

std::optional<std::int64_t> LastSuccessIn(std::string_view text, std::string_view root) {
  text = text.substr(0, kMetricsTextBound);
  // The closing quote and brace are part of the match, so a root that merely begins with this one
  // is not taken for it.
  const std::string head = std::string(kLastSuccess) + "{" + RootLabel(root) + "} ";
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // The last line may lack its newline.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(head)) continue;
    const std::string_view value = line.substr(head.size());
    std::int64_t seconds = 0;
    const auto [past, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // The number must fill the rest of the line: "12.5" or "12 7" gives nothing. The first line
    // that matches decides, even when its value is unusable.
    if (error == std::errc() && past == value.data() + value.size() && seconds >= 0) return seconds;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace pelorin

/*
 * Turns a run's outcome into a monitoring plugin's status and its one line of output. StatusOfRun
 * judges the run alone, and NagiosStatusOf then weighs in a metrics file that could not be
 * written. NagiosLine takes its status word from the second but its summary from the first, and
 * appends the performance data.
 */
#include "nagios.h"

#include <array>
#include <cstdio>
#include <utility>

#include "exit_status.h"

namespace pelorin {

namespace {

// Indexed by NagiosStatus, so the order has to follow that enum's values.
constexpr std::array<const char*, 4> kStatusWords = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

std::string Decimal(double value) {
  std::array<char, 32> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%.3f", value);
  return buffer.data();
}

// "'label'=value[UOM];;;;" for each, split by spaces.
std::string PerformanceData(const RunOutcome& outcome) {
  std::string data;
  // The four semicolons leave the warning, critical, minimum and maximum fields empty: 12 files
  // give 'files'=12;;;;
  const auto add = [&data](const char* label, const std::string& value) {
    if (!data.empty()) data += ' ';
    data += '\'';
    data += label;
    data += "'=";
    data += value;
    data += ";;;;";
  };
  if (const auto& v = outcome.verdicts) {
    const std::pair<const char*, std::uint64_t> counts[] = {
        {"files", v->files},           {"match", v->match},        {"damaged", v->damaged}, {"modified", v->modified},
        {"changed", v->changed},       {"moved", v->moved},        {"missing", v->missing}, {"new", v->added},
        {"unreadable", v->unreadable}, {"unchecked", v->unchecked}};
    for (const auto& [label, count] : counts) add(label, std::to_string(count));
  }
  add("bytes", std::to_string(outcome.bytes) + "B");
  add("time", Decimal(outcome.seconds) + "s");
  return data;
}

// `status` is the run's own, before the metrics file is considered. With 2 damaged and 1 new of 10
// files the text is "2 damaged, 1 new, of 10 files".
std::string Summary(const RunOutcome& outcome, NagiosStatus status) {
  if (outcome.status == kInterrupted) return "stopped before its end";
  if (outcome.status == kUsage) return "could not run (its reason is on standard error)";
  if (const auto& v = outcome.verdicts) {
    const std::string files = std::to_string(v->files) + (outcome.partial ? " files checked so far" : " files");
    if (status == kNagiosOk) return "all " + files + " match";
    std::string text;
    const std::pair<const char*, std::uint64_t> counts[] = {
        {"damaged", v->damaged}, {"missing", v->missing},   {"unreadable", v->unreadable}, {"unchecked", v->unchecked},
        {"changed", v->changed}, {"modified", v->modified}, {"moved", v->moved},           {"new", v->added}};
    for (const auto& [word, count] : counts) {
      if (count == 0) continue;
      if (!text.empty()) text += ", ";
      text += std::to_string(count) + " " + word;
    }
    // Not OK, yet no count is above zero: the run's status tells a failed write from a whole that
    // is not valid.
    if (text.empty()) text = outcome.status == kReadError ? "not everything could be written" : "not valid as a whole";
    return text + ", of " + files;
  }
  if (outcome.check) return "the check could not read all it meant to";
  if (outcome.status == kDone) return "read " + std::to_string(outcome.bytes) + " bytes";
  if (outcome.status == kMismatch) return "the drive's CRC is not the one expected";
  return "could not read all it meant to";
}

}  // namespace

namespace {

// A stopped run is UNKNOWN even if it has verdicts, so this test comes before the counts. After
// it, one damaged file outweighs any number of modified ones.
NagiosStatus StatusOfRun(const RunOutcome& outcome) {
  if (outcome.status == kUsage || outcome.status == kInterrupted) return kNagiosUnknown;
  if (const auto& v = outcome.verdicts) {
    if (v->damaged + v->missing + v->unreadable + v->changed + v->unchecked > 0) return kNagiosCritical;
    if (outcome.status == kReadError) return kNagiosCritical;  // its --report could not be written
    // Nothing differs (new files are none against a list that does not
    // name every file).
    if (outcome.status == kDone) return kNagiosOk;
    if (v->modified + v->moved + v->added > 0) return kNagiosWarning;
    return kNagiosCritical;  // a bag invalid as a whole
  }
  // Without verdicts there is no WARNING: a CRC mismatch is CRITICAL, as a read error is.
  return outcome.status == kDone ? kNagiosOk : kNagiosCritical;
}

}  // namespace

NagiosStatus NagiosStatusOf(const RunOutcome& outcome) {
  const NagiosStatus status = StatusOfRun(outcome);
  // An unwritten metrics file turns OK or WARNING into UNKNOWN but never hides a CRITICAL.
  return outcome.metricsUnwritten && status != kNagiosCritical ? kNagiosUnknown : status;
}

std::string NagiosLine(const RunOutcome& outcome) {
  const NagiosStatus status = NagiosStatusOf(outcome);
  // Given `status` instead, a clean run with unwritten metrics would miss the OK branch of Summary
  // and be called "not valid as a whole".
  std::string summary = Summary(outcome, StatusOfRun(outcome));
  if (outcome.metricsUnwritten) summary += "; the metrics file could not be written";
  return std::string(outcome.check ? "PELORIN-CHECK " : "PELORIN-SCAN ") + kStatusWords.at(status) + " - " + summary +
         " | " + PerformanceData(outcome) + "\n";
}

}  // namespace pelorin

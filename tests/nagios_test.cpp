// --nagios as a monitoring plugin's caller reads it: the status, and one
// line of text, " | ", then performance data in the plugin format.
#include "nagios.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "exit_status.h"

namespace pelorin {
namespace {

// Builds counts in which at most one verdict is non-zero besides match, and takes match from what
// is left. Counts(5, &VerdictCounts::modified, 2) gives 3 matches, while three added files leave
// match at 5, because added files are counted beside `files`, not among them. For the other
// verdicts count must not exceed files, or the unsigned subtraction wraps.
VerdictCounts Counts(std::uint64_t files, std::uint64_t VerdictCounts::*field = nullptr, std::uint64_t count = 0) {
  VerdictCounts v;
  v.files = files;
  if (field != nullptr) v.*field = count;
  v.match = files - (field == &VerdictCounts::added || field == nullptr ? 0 : count);
  return v;
}

// The line's summary and its data, each label's value by label.
struct Line {
  // Holds the text before " | ", without that separator. In data the labels lose their quotes but
  // the values keep their unit, as in "100B".
  std::string head;
  std::map<std::string, std::string> data;
};

// Checks the format while taking the line apart. A malformed item is reported and left out of
// data, so a later data.at() for its label throws and fails the test as well.
Line Split(const std::string& text) {
  Line line;
  EXPECT_TRUE(text.ends_with("\n"));
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line";
  const std::size_t bar = text.find(" | ");
  EXPECT_NE(bar, std::string::npos) << text;
  // The first bar has to be the one inside " | ", so a bar earlier in the summary, where a caller
  // would cut the line too soon, fails here.
  EXPECT_EQ(text.find('|'), bar + 1) << "one bar only: " << text;
  line.head = text.substr(0, bar);
  // The 4 is the three characters of " | " and the final newline. For "A | 'b'=1B;;;;\n", 15
  // characters with bar at 1, this takes 10 from offset 4.
  const std::string data = text.substr(bar + 3, text.size() - bar - 4);
  // 'label'=value[UOM];[warn];[crit];[min];[max], split by spaces; the
  // value is digits and points, its unit B or s, the four thresholds empty.
  std::size_t at = 0;
  // With <= rather than <, empty data or a trailing space still yields one last empty item, which
  // fails the check below. After a proper last item, at is data.size() + 1 and the loop ends.
  while (at <= data.size()) {
    std::size_t end = data.find(' ', at);
    if (end == std::string::npos) end = data.size();
    const std::string one = data.substr(at, end - at);
    // This is the index of the closing quote, not of the equals sign. Above 1 it means a label
    // that is not empty, and the search from 1 rules out a quote or equals sign within the label.
    const std::size_t equals = one.find("'=");
    const bool quoted = one.starts_with('\'') && equals != std::string::npos && equals > 1 &&
                        one.find_first_of("'=", 1) == equals && one.ends_with(";;;;");
    EXPECT_TRUE(quoted) << one;
    if (quoted) {
      // Cuts off "'=" in front and ";;;;" behind, six characters in all: for 'b'=1B;;;; equals is
      // 2, and two characters from offset 4 leave "1B". A threshold that was filled in would stay
      // in the value and fail the digits check.
      std::string value = one.substr(equals + 2, one.size() - equals - 6);
      const std::string unit =
          !value.empty() && (value.back() == 'B' || value.back() == 's') ? value.substr(value.size() - 1) : "";
      const std::string number = value.substr(0, value.size() - unit.size());
      EXPECT_TRUE(!number.empty() && number.find_first_not_of("0123456789.") == std::string::npos) << one;
      // A label given twice keeps its last value, so data.size() counts distinct labels.
      line.data[one.substr(1, equals - 1)] = number + unit;
    }
    at = end + 1;
  }
  return line;
}

// The exit status alone does not settle the plugin's status: kMismatch is a warning where files
// are only modified, new or moved, but critical where some are damaged, missing or changed, or
// where no count explains it. Each outcome lists the exit status, whether it was a check, its
// counts, the bytes and the seconds.
TEST(Nagios, EachOutcomeHasThePluginsStatusAndWordInItsLine) {
  const struct {
    const char* what;
    RunOutcome outcome;
    NagiosStatus status;
  } cases[] = {
      {"all match", {kDone, true, Counts(5), 100, 1}, kNagiosOk},
      {"modified only", {kMismatch, true, Counts(5, &VerdictCounts::modified, 2), 100, 1}, kNagiosWarning},
      {"new only", {kMismatch, true, Counts(5, &VerdictCounts::added, 3), 100, 1}, kNagiosWarning},
      {"new, against a list that need not name every file",
       {kDone, true, Counts(5, &VerdictCounts::added, 3), 100, 1},
       kNagiosOk},
      {"moved only", {kMismatch, true, Counts(5, &VerdictCounts::moved, 1), 100, 1}, kNagiosWarning},
      {"damaged", {kMismatch, true, Counts(5, &VerdictCounts::damaged, 1), 100, 1}, kNagiosCritical},
      {"missing", {kMismatch, true, Counts(5, &VerdictCounts::missing, 1), 100, 1}, kNagiosCritical},
      {"unreadable", {kReadError, true, Counts(5, &VerdictCounts::unreadable, 1), 100, 1}, kNagiosCritical},
      {"unchecked", {kReadError, true, Counts(5, &VerdictCounts::unchecked, 1), 100, 1}, kNagiosCritical},
      {"changed, by a list of CRCs alone",
       {kMismatch, true, Counts(5, &VerdictCounts::changed, 1), 100, 1},
       kNagiosCritical},
      {"a bag invalid as a whole", {kMismatch, true, Counts(5), 100, 1}, kNagiosCritical},
      {"a report that could not be written", {kReadError, true, Counts(5), 100, 1}, kNagiosCritical},
      {"a check whose scan failed", {kReadError, true, std::nullopt, 100, 1}, kNagiosCritical},
      {"a plain scan", {kDone, false, std::nullopt, 100, 1}, kNagiosOk},
      {"a plain scan's read error", {kReadError, false, std::nullopt, 100, 1}, kNagiosCritical},
      {"a plain scan's --expect mismatch", {kMismatch, false, std::nullopt, 100, 1}, kNagiosCritical},
      {"a usage error", {kUsage, true, std::nullopt, 0, 0}, kNagiosUnknown},
      {"a bad manifest", {kUsage, true, std::nullopt, 0, 0}, kNagiosUnknown},
      {"stopped", {kInterrupted, true, std::nullopt, 50, 1}, kNagiosUnknown},
      {"stopped scan", {kInterrupted, false, std::nullopt, 50, 1}, kNagiosUnknown},
  };
  // Indexed by the status itself, so the order must follow the plugin convention: 0 OK, 1 WARNING,
  // 2 CRITICAL, 3 UNKNOWN.
  const char* const words[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
  for (const auto& c : cases) {
    EXPECT_EQ(NagiosStatusOf(c.outcome), c.status) << c.what;
    const Line line = Split(NagiosLine(c.outcome));
    const std::string expected =
        std::string(c.outcome.check ? "PELORIN-CHECK " : "PELORIN-SCAN ") + words[c.status] + " - ";
    EXPECT_TRUE(line.head.starts_with(expected)) << c.what << ": " << line.head;
    EXPECT_EQ(line.data.at("bytes"), std::to_string(c.outcome.bytes) + "B") << c.what;
    // std::stod stops at the unit, so "1s" reads as 1.
    EXPECT_DOUBLE_EQ(std::stod(line.data.at("time")), c.outcome.seconds) << c.what;
  }
}

// Each outcome is judged twice, before and after the flag is set, so the expected status follows
// from the run's own: a warning for modified files turns to unknown, while damage stays critical.
TEST(Nagios, AMetricsFileNotWrittenIsUnknownUnlessTheRunIsCritical) {
  const struct {
    const char* what;
    RunOutcome outcome;
  } cases[] = {
      {"all match", {kDone, true, Counts(5), 100, 1}},
      {"modified only", {kMismatch, true, Counts(5, &VerdictCounts::modified, 2), 100, 1}},
      {"damaged", {kMismatch, true, Counts(5, &VerdictCounts::damaged, 1), 100, 1}},
      {"missing", {kMismatch, true, Counts(5, &VerdictCounts::missing, 2), 100, 1}},
      {"a plain scan's read error", {kReadError, false, std::nullopt, 100, 1}},
      {"a plain scan", {kDone, false, std::nullopt, 100, 1}},
      {"stopped", {kInterrupted, true, std::nullopt, 50, 1}},
  };
  // Taken by value, since the flag is set on the copy and the table is const.
  for (auto c : cases) {
    const NagiosStatus written = NagiosStatusOf(c.outcome);
    const std::string writtenLine = Split(NagiosLine(c.outcome)).head;
    c.outcome.metricsUnwritten = true;
    const NagiosStatus expected = written == kNagiosCritical ? kNagiosCritical : kNagiosUnknown;
    EXPECT_EQ(NagiosStatusOf(c.outcome), expected) << c.what;
    const Line line = Split(NagiosLine(c.outcome));
    EXPECT_TRUE(line.head.ends_with("; the metrics file could not be written")) << c.what << ": " << line.head;
    // The run's own summary is kept before it: the damage is still named.
    const std::string said = writtenLine.substr(writtenLine.find(" - "));
    // The comparison starts at " - " because the status word before it may have changed, as from
    // WARNING to UNKNOWN.
    EXPECT_NE(line.head.find(said), std::string::npos) << c.what << ": " << line.head;
  }
}

TEST(Nagios, ACheckGivesEveryCountAsDataAndTheNonZeroOnesInItsSummary) {
  // The five verdicts set besides match have different counts, so two labels swapped would show.
  // 30 + 1 + 2 + 3 + 4 make the 40 files, with the 5 added beside them; the verdicts left at zero
  // must still appear as data.
  const VerdictCounts v{.files = 40, .match = 30, .damaged = 1, .modified = 2, .moved = 3, .missing = 4, .added = 5};
  const RunOutcome outcome{kMismatch, true, v, 4096, 2.5};
  const Line line = Split(NagiosLine(outcome));
  const std::map<std::string, std::uint64_t> expected = {
      {"files", v.files},           {"match", v.match},        {"damaged", v.damaged}, {"modified", v.modified},
      {"changed", v.changed},       {"moved", v.moved},        {"missing", v.missing}, {"new", v.added},
      {"unreadable", v.unreadable}, {"unchecked", v.unchecked}};
  for (const auto& [label, count] : expected) EXPECT_EQ(line.data.at(label), std::to_string(count)) << label;
  // Ten counts and two measures make twelve labels, so one that the table does not name fails
  // here.
  EXPECT_EQ(line.data.size(), expected.size() + 2);  // and bytes, time
  for (const auto& [label, count] : expected) {
    // These two are not held to the "count label" wording: the total is looked for below as "of 40
    // files", and the matches need not be named when something is wrong.
    if (label == "files" || label == "match") continue;
    const bool said = line.head.find(std::to_string(count) + " " + label) != std::string::npos;
    EXPECT_EQ(said, count > 0) << label << ": " << line.head;
  }
  EXPECT_NE(line.head.find("of 40 files"), std::string::npos) << line.head;
  // With nothing wrong the summary takes another form, one sentence on the whole total instead of
  // a list of verdicts.
  const Line ok = Split(NagiosLine({kDone, true, Counts(7), 1, 0.25}));
  EXPECT_EQ(ok.head, "PELORIN-CHECK OK - all 7 files match");
}

// A rolling run stopped at its budget speaks of the files it has checked,
// never of the list's as if all were read.
TEST(Nagios, ARollingRunSoFarSaysItsCountsAreOfTheFilesCheckedSoFar) {
  // The last true is what marks the run as partial; without it the same kind of outcome reads "all
  // 7 files match" in the test above.
  const Line ok = Split(NagiosLine({kDone, true, Counts(5), 1, 0.25, true}));
  EXPECT_EQ(ok.head, "PELORIN-CHECK OK - all 5 files checked so far match");
  const VerdictCounts damaged{.files = 5, .match = 4, .damaged = 1};
  // The partial mark changes only how the total is worded: one damaged file among the five checked
  // is critical already, though the run has not finished.
  const Line critical = Split(NagiosLine({kMismatch, true, damaged, 1, 0.25, true}));
  EXPECT_EQ(critical.head, "PELORIN-CHECK CRITICAL - 1 damaged, of 5 files checked so far");
}

}  // namespace
}  // namespace pelorin

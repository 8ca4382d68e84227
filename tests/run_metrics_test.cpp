// The metrics file as the node exporter's textfile collector reads it: the
// text format 0.0.4, read back here by a parser of its own that knows
// nothing of how the file was written.
#include "run_metrics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "escape_name.h"

namespace pelorin {
namespace {

// One sample line taken apart. The value stays as text, so a test can compare what was written
// digit for digit, such as "123456789012".
struct Sample {
  std::string name;
  std::map<std::string, std::string> labels;  // unescaped
  std::string value;
};

struct Exposition {
  std::map<std::string, std::string> types;  // by family
  // Counted rather than flagged, so that a HELP line given twice for one family shows as 2.
  std::map<std::string, int> helps;
  std::vector<Sample> samples;
};

// A digit is valid anywhere but in first place: "x1" is a name, while "1x" gives none at all,
// which Parse reports as an empty name.
bool NameChar(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
  return letter || (!first && c >= '0' && c <= '9');
}

// Reads `text` as the format gives it, failing the test at the first line
// it breaks: a name of valid characters, labels in quotes with only \\, \"
// and \n escaped, each sample after its family's TYPE.
Exposition Parse(const std::string& text) {
  Exposition out;
  // The loop below finds each line by the line end that closes it, the last one included.
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("# HELP ")) {
      // "# HELP " is seven characters long; what follows, up to the next space, is the family's
      // name.
      const std::string rest = line.substr(7);
      ++out.helps[rest.substr(0, rest.find(' '))];
      continue;
    }
    if (line.starts_with("# TYPE ")) {
      const std::string rest = line.substr(7);
      const std::size_t space = rest.find(' ');
      // Checked before the assignment below, which would add the family itself and hide a second
      // TYPE.
      EXPECT_EQ(out.types.count(rest.substr(0, space)), 0U) << "a family typed twice: " << line;
      out.types[rest.substr(0, space)] = rest.substr(space + 1);
      continue;
    }
    Sample sample;
    std::size_t i = 0;
    while (i < line.size() && NameChar(line[i], i == 0)) sample.name += line[i++];
    EXPECT_FALSE(sample.name.empty()) << line;
    // The sample's whole name is looked up as its family, which holds for gauges: they have no
    // suffixed samples as histograms do.
    EXPECT_EQ(out.types.count(sample.name), 1U) << "a sample before its TYPE: " << line;
    if (i < line.size() && line[i] == '{') {
      ++i;
      while (i < line.size() && line[i] != '}') {
        // The key starts empty for each label, so the rule on a first character applies to every
        // key afresh and not just to the first.
        std::string key;
        while (i < line.size() && NameChar(line[i], key.empty())) key += line[i++];
        EXPECT_EQ(line.substr(i, 2), "=\"") << line;
        i += 2;
        std::string value;
        // Ends at the first quote that no backslash precedes as an escape. The body steps over an
        // escaped character itself, so \" stays inside the value.
        for (; i < line.size() && line[i] != '"'; ++i) {
          if (line[i] != '\\') {
            value += line[i];
            continue;
          }
          // Escapes are taken in pairs from the left: two backslashes and an n give one backslash
          // and then a plain n, not a line end.
          const char next = line[++i];
          EXPECT_TRUE(next == '\\' || next == '"' || next == 'n') << line;
          value += next == 'n' ? '\n' : next;
        }
        ++i;  // the closing quote
        sample.labels[key] = value;
        // The comma between labels is stepped over here, so the loop sees either the next key or
        // the closing brace.
        if (i < line.size() && line[i] == ',') ++i;
      }
      ++i;  // the closing brace
    }
    // One space parts the name and labels from the value. All that follows it is kept as the
    // value, so stray text there fails a comparison.
    EXPECT_EQ(line[i], ' ') << line;
    sample.value = line.substr(i + 1);
    out.samples.push_back(sample);
  }
  return out;
}

// With no verdict given, only a sample without a verdict label matches; with one, only the sample
// carrying it. Other labels are not looked at, and the first match wins.
std::optional<std::string> ValueOf(const Exposition& parsed, const std::string& name, const std::string& verdict = {}) {
  for (const Sample& sample : parsed.samples) {
    if (sample.name != name) continue;
    const auto found = sample.labels.find("verdict");
    if (verdict.empty() ? found == sample.labels.end() : found != sample.labels.end() && found->second == verdict)
      return sample.value;
  }
  return std::nullopt;
}

// A successful run with none of the optional parts but the last success; each test changes only
// what it is about. 12.5 is exact in binary, so it can be read back without rounding.
RunMetrics Example() {
  RunMetrics metrics;
  metrics.root = "/srv/data";
  metrics.bytesRead = 123456789012;
  metrics.seconds = 12.5;
  metrics.success = true;
  metrics.endedAt = 1799000000;
  metrics.lastSuccess = 1799000000;
  return metrics;
}

// Backslash, quote and line feed are the three that change. Tabs, carriage returns, braces, commas
// and UTF-8 bytes must come through as they are.
TEST(RunMetrics, ALabelValueEscapesWhatTheFormatSaysAndNothingElse) {
  const struct {
    std::string value;
    std::string written;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a\\b", "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"two\nlines", "two\\nlines"},
      {"\\n", "\\\\n"},  // a backslash before an n: not a line end once read back
      {"tab\tcr\r{},=", "tab\tcr\r{},="},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(PrometheusLabelValue(c.value), c.written) << c.written;
}

TEST(RunMetrics, HostileRootsAreOneLabelThatReadsBackAsTheNameShown) {
  // The last root would add a sample line "x 1" of its own if its line feed were written raw.
  const std::string roots[] = {
      "/srv/data",    "/a \"quoted\" dir", "C:\\Users\\x",       "/line\nbreak",        "/x\\n not a newline",
      "/brace}{,=\"", "/caf\xC3\xA9",      "/not utf8 \xFF\xFE", "/bell\x07 and tab\t", "/# TYPE x gauge\nx 1",
  };
  for (const std::string& root : roots) {
    RunMetrics metrics = Example();
    metrics.root = root;
    const std::string text = MetricsText(metrics);
    const Exposition parsed = Parse(text);
    // Without samples the loops below would pass having checked nothing.
    ASSERT_FALSE(parsed.samples.empty());
    for (const Sample& sample : parsed.samples) {
      ASSERT_EQ(sample.labels.count("root"), 1U) << sample.name;
      // Parse undoes only the label's escaping, so what is left is the name as EscapeName shows
      // it, not the raw root.
      EXPECT_EQ(sample.labels.at("root"), EscapeName(root)) << sample.name;
    }
    // Only the format's own line ends: a name cannot begin a sample of its own.
    for (const Sample& sample : parsed.samples) EXPECT_TRUE(sample.name.starts_with("pelorin_scan_")) << sample.name;
  }
}

TEST(RunMetrics, EveryVerdictIsASampleOfOneFamilyWithItsOwnCount) {
  RunMetrics metrics = Example();
  VerdictCounts v;
  // Each count is different, so two verdicts swapped in the text would fail. They add up to 135,
  // not 100, so the total of files cannot pass as their sum.
  v.files = 100;
  v.match = 11;
  v.damaged = 12;
  v.modified = 13;
  v.changed = 14;
  v.moved = 15;
  v.missing = 16;
  v.added = 17;
  v.unreadable = 18;
  v.unchecked = 19;
  metrics.verdicts = v;
  metrics.files = v.files;
  const Exposition parsed = Parse(MetricsText(metrics));
  // The label is not always the field's name: the count in added is written as "new".
  const std::pair<const char*, std::uint64_t> expected[] = {
      {"match", v.match},     {"damaged", v.damaged},       {"modified", v.modified},
      {"changed", v.changed}, {"moved", v.moved},           {"missing", v.missing},
      {"new", v.added},       {"unreadable", v.unreadable}, {"unchecked", v.unchecked}};
  for (const auto& [verdict, count] : expected)
    EXPECT_EQ(ValueOf(parsed, "pelorin_scan_verdict_files", verdict), std::to_string(count)) << verdict;
  std::size_t verdictSamples = 0;
  for (const Sample& sample : parsed.samples) verdictSamples += sample.name == "pelorin_scan_verdict_files" ? 1U : 0U;
  // The loop above finds only the verdicts it asks for; the number of samples shows up one too
  // many.
  EXPECT_EQ(verdictSamples, std::size(expected));
  EXPECT_EQ(ValueOf(parsed, "pelorin_scan_files"), "100");
  // Each family said once, as a gauge, with its help.
  for (const auto& [family, type] : parsed.types) {
    EXPECT_EQ(type, "gauge") << family;
    // The count is looked at first because at() throws on a family that has no HELP.
    EXPECT_EQ(parsed.helps.count(family) == 1 ? parsed.helps.at(family) : 0, 1) << family;
  }
}

TEST(RunMetrics, OptionalFamiliesAppearOnlyWhenSet) {
  const struct {
    const char* what;
    bool verdicts;
    bool lastSuccess;
    bool cycle;
  } cases[] = {
      {"a plain scan that failed, never a success before", false, false, false},
      {"a check", true, true, false},
      {"a rolling check", true, true, true},
  };
  for (const auto& c : cases) {
    RunMetrics metrics = Example();
    metrics.success = c.lastSuccess;
    if (c.verdicts) {
      metrics.verdicts = VerdictCounts{};
      // A total of 0 is still a total that was set: its family has to appear.
      metrics.files = 0;
    }
    if (!c.lastSuccess) metrics.lastSuccess.reset();
    if (c.cycle) {
      metrics.cycleCoverage = 0.25;
      metrics.cycleComplete = 1798000000;
    }
    const Exposition parsed = Parse(MetricsText(metrics));
    EXPECT_EQ(parsed.types.count("pelorin_scan_verdict_files"), c.verdicts ? 1U : 0U) << c.what;
    EXPECT_EQ(parsed.types.count("pelorin_scan_files"), c.verdicts ? 1U : 0U) << c.what;
    EXPECT_EQ(ValueOf(parsed, "pelorin_scan_last_success_timestamp_seconds"),
              c.lastSuccess ? std::optional<std::string>("1799000000") : std::nullopt)
        << c.what;
    EXPECT_EQ(ValueOf(parsed, "pelorin_scan_cycle_coverage_ratio").has_value(), c.cycle) << c.what;
    EXPECT_EQ(ValueOf(parsed, "pelorin_scan_cycle_complete_timestamp_seconds"),
              c.cycle ? std::optional<std::string>("1798000000") : std::nullopt)
        << c.what;
    if (c.cycle) {
      // Compared as a number, since the text form of a fraction is not what is tested here.
      EXPECT_DOUBLE_EQ(std::stod(*ValueOf(parsed, "pelorin_scan_cycle_coverage_ratio")), 0.25);
    }
    // What every run has.
    EXPECT_EQ(ValueOf(parsed, "pelorin_scan_read_bytes"), "123456789012") << c.what;
    EXPECT_DOUBLE_EQ(std::stod(*ValueOf(parsed, "pelorin_scan_duration_seconds")), 12.5) << c.what;
    EXPECT_EQ(ValueOf(parsed, "pelorin_scan_success"), c.lastSuccess ? "1" : "0") << c.what;
    EXPECT_EQ(ValueOf(parsed, "pelorin_scan_last_run_timestamp_seconds"), "1799000000") << c.what;
  }
}

// Three states: no CRC expected, one that matched, one that did not. A mismatch is written as 0,
// which must not be confused with leaving the gauge out.
TEST(RunMetrics, AnExpectedCrcIsAGaugeOnlyWhereOneWasGiven) {
  const std::pair<std::optional<bool>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt}, {true, "1"}, {false, "0"}};
  for (const auto& [match, shown] : cases) {
    RunMetrics metrics = Example();
    metrics.expectedCrcMatch = match;
    const Exposition parsed = Parse(MetricsText(metrics));
    EXPECT_EQ(ValueOf(parsed, "pelorin_scan_expected_crc_match"), shown);
    // This asks whether the optional holds a value, not what it is, so false still expects the
    // family.
    EXPECT_EQ(parsed.types.count("pelorin_scan_expected_crc_match"), match ? 1U : 0U);
  }
}

TEST(RunMetrics, TheLastSuccessIsReadBackFromItsOwnRootsLineOnly) {
  RunMetrics mine = Example();
  mine.root = "/srv/da\"ta\n";
  mine.lastSuccess = 1700000001;
  RunMetrics other = Example();
  // With one character more than mine, it would be taken for mine by a search that stopped short
  // of the label's closing quote.
  other.root = "/srv/da\"ta\n2";  // its name begins as mine does
  other.lastSuccess = 1700000002;
  // The root is passed raw, though the text holds it escaped.
  EXPECT_EQ(LastSuccessIn(MetricsText(mine), mine.root), 1700000001);
  // The other root's line comes first, so it has to be passed over rather than end the search.
  EXPECT_EQ(LastSuccessIn(MetricsText(other) + MetricsText(mine), mine.root), 1700000001);
  EXPECT_EQ(LastSuccessIn(MetricsText(other), mine.root), std::nullopt);
  mine.lastSuccess.reset();
  EXPECT_EQ(LastSuccessIn(MetricsText(mine), mine.root), std::nullopt);
  // What is not a time of ours is none.
  const std::string head = "pelorin_scan_last_success_timestamp_seconds{root=\"/r\"} ";
  // In turn: no digits, a sign, something after the digits, an exponent, and a number too large
  // for 64 bits.
  for (const char* value : {"", "-5", "12x", "1e9", "99999999999999999999999"})
    EXPECT_EQ(LastSuccessIn(head + value + "\n", "/r"), std::nullopt) << value;
  EXPECT_EQ(LastSuccessIn(head + "42", "/r"), 42);  // no final line end
  // Only the first bytes are looked at.
  const std::string far = std::string(kMetricsTextBound, '#') + "\n" + head + "42\n";
  EXPECT_EQ(LastSuccessIn(far, "/r"), std::nullopt);
  // Dropping the filler and its line end leaves the same sample at the start, where it is found:
  // only its distance hid it above.
  EXPECT_EQ(LastSuccessIn(far.substr(kMetricsTextBound + 1), "/r"), 42);
}

}  // namespace
}  // namespace pelorin

// The rows a check gives a table and a report, and the CSV they are
// written as: no file system, only the check's own calls.
#include "check_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "check.h"
#include "csv_report.h"
#include "expected_list.h"
#include "file_time.h"
#include "name_path.h"

namespace pelorin {
namespace {

// A list that does not parse is recorded as a failure and gives an empty Manifest, so the caller
// goes on without an exception and has to assert what it needs from the result.
Manifest Read(std::string_view text, const char* name = "list.sfv") {
  auto read = ParseExpectedList(text, name);
  if (const auto* wrong = std::get_if<std::string>(&read)) ADD_FAILURE() << *wrong;
  return std::get_if<Manifest>(&read) != nullptr ? std::get<Manifest>(std::move(read)) : Manifest{};
}

// A node with a null first member and the name "."; names reported under it come out as "bad" and
// "locked/", with no "./" in front.
std::shared_ptr<const NameNode> Root() { return std::make_shared<const NameNode>(NameNode{nullptr, "."}); }

TEST(CsvReport, AFieldIsQuotedOnlyWhereItMustBeAndNeverStartsAFormula) {
  // Each case is the field, whether it is text, and the field as written. A text field that starts
  // like a formula gets an apostrophe and is then quoted even without a comma, so +1 becomes
  // "'+1". The full-width case is split into two literals because a hex escape takes every hex
  // digit that follows, and \x9D would swallow the 1.
  const std::vector<std::tuple<std::string_view, bool, std::string_view>> cases = {
      {"plain/name.txt", true, "plain/name.txt"},
      {"", true, ""},
      {"a,b", true, "\"a,b\""},
      {"say \"hi\"", true, "\"say \"\"hi\"\"\""},
      {"two\nlines", true, "\"two\nlines\""},
      {"cr\rhere", true, "\"cr\rhere\""},
      {"=SUM(A1)", true, "\"'=SUM(A1)\""},
      {"+1", true, "\"'+1\""},
      {"-rf", true, "\"'-rf\""},
      {"@cmd", true, "\"'@cmd\""},
      {"\tx", true, "\"'\tx\""},
      {"\rx", true, "\"'\rx\""},
      {"\xEF\xBC\x9D"
       "1+1",
       true,
       "\"'\xEF\xBC\x9D"
       "1+1\""},  // a full-width "="
      {"=\"q\",", true, "\"'=\"\"q\"\",\""},
      {"a=b-c", true, "a=b-c"},  // only a field's start is a formula's
      {"-1", false, "-1"},       // a number is not text
      {"\xC3\xA9t\xC3\xA9", true, "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& [field, text, expected] : cases) {
    std::string out;
    AppendCsvField(out, field, text);
    EXPECT_EQ(out, expected) << field;
  }
}

TEST(CsvReport, EachRowIsOneLineOfTheHeadersColumns) {
  CheckRow damaged;
  damaged.verdict = CheckRow::Verdict::kDamaged;
  // The comma forces the quotes, but the "=" gets no apostrophe, since it starts the file's name
  // and not the field.
  damaged.path = "photos/=a,b.jpg";
  damaged.expectedSize = 10;
  damaged.foundSize = 10;
  damaged.expectedCrc = 0x0000ABCD;
  damaged.foundCrc = 0xFFFFFFFF;
  damaged.expectedHash.algorithm = HashAlgorithm::kMd5;
  // Only the first byte is set; the rest are expected as zeros, giving the 32 digits of an MD5.
  // The found hash stays unset, so its column is empty while the algorithm is still named.
  damaged.expectedHash.bytes[0] = 0xAB;
  // Five nanoseconds past the epoch shows that the fraction is written with all nine digits,
  // leading zeros included.
  damaged.expectedTime = FileTime{0, 5};
  damaged.foundTime = FileTime{0, 5};
  CheckRow moved;
  moved.verdict = CheckRow::Verdict::kMoved;
  moved.path = "new";
  // This is a backslash followed by x0A, not a line feed, so the field needs no quotes and is
  // written as it stands.
  moved.from = "old\\x0A";
  moved.otherForm = false;
  CheckRow unreadable;
  unreadable.verdict = CheckRow::Verdict::kUnreadable;
  unreadable.path = "dir/";
  // The row carries the error number and the CSV its text, so the expected line depends on the
  // system's wording for EIO.
  unreadable.error = EIO;
  unreadable.otherForm = true;
  const std::vector<std::tuple<CheckRow, std::string>> cases = {
      {damaged,
       "damaged,\"photos/=a,b.jpg\",,10,10,0000ABCD,FFFFFFFF,ab000000000000000000000000000000,,md5,"
       "1970-01-01T00:00:00.000000005Z,1970-01-01T00:00:00.000000005Z,,\r\n"},
      {moved, "moved,new,old\\x0A,,,,,,,,,,,\r\n"},
      {unreadable, "unreadable,dir/,,,,,,,,,,,Input/output error,yes\r\n"},
  };
  std::string header;
  AppendCsvHeader(header);
  const auto commas = [](std::string_view line) { return std::count(line.begin(), line.end(), ','); };
  for (const auto& [row, expected] : cases) {
    std::string line;
    AppendCsvRow(line, row);
    EXPECT_EQ(line, expected);
  }
  EXPECT_TRUE(header.starts_with("verdict,path,from,expected_size,found_size,expected_crc,found_crc,"));
  EXPECT_TRUE(header.ends_with(",error,other_form\r\n"));
  // The moved row is the one to count: it has 13 commas, all separators, for 14 columns. The
  // damaged row has one more inside its quoted path.
  EXPECT_EQ(commas(header), commas(std::get<1>(cases[1])));
}

constexpr FileTime kThen{1767225600, 0};  // 2026-01-01T00:00:00Z
constexpr FileTime kLater{1767225700, 0};

// A manifest of eight files, each with its size and time, as --manifest
// writes them; the tree of Heard fares otherwise with each.
Manifest Listed() {
  Manifest manifest;
  for (const auto& [path, crc] : std::vector<std::tuple<std::string_view, std::uint32_t>>{
           {"same", 0x11111111},
           {"damaged", 0x22222222},
           {"modified", 0x33333333},
           {"old-place", 0x44444444},
           {"gone", 0x55555555},
           {"bad", 0x66666666},
           {"\xC3\xA9", 0x77777777},
           {"locked/inside", 0x88888888},
       }) {
    Manifest::Entry entry;
    // The start is taken before the path is appended, while the buffer's size is still the offset
    // of this name. "same" starts at 0, "damaged" at 4 and "modified" at 11.
    entry.pathStart = manifest.paths.size();
    entry.pathLength = static_cast<std::uint32_t>(path.size());
    entry.size = 5;
    entry.crc = crc;
    entry.modified = kThen;
    manifest.paths.insert(manifest.paths.end(), path.begin(), path.end());
    manifest.entries.push_back(entry);
  }
  // The index is built once all the entries are in, and a true result counts as a failure. The
  // check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
  EXPECT_FALSE(manifest.Index());
  return manifest;
}

// Each row's verdict, path, from and form.
using Brief = std::tuple<std::string_view, std::string, std::string, bool>;

std::vector<Brief> Briefly(const std::vector<CheckRow>& rows) {
  std::vector<Brief> brief;
  brief.reserve(rows.size());
  for (const CheckRow& row : rows) brief.emplace_back(VerdictName(row.verdict), row.path, row.from, row.otherForm);
  return brief;
}

// Plays one scan into the check and returns the same check, so that a call to Table can follow
// directly. The order of the calls matters: files outside the list come out in the order they are
// reported here. "gone" and "old-place" are never reported.
ManifestCheck& Heard(ManifestCheck& check) {
  const auto root = Root();
  check.Found("new-early", 3, 0x99999999, kThen);
  check.Found("same", 5, 0x11111111, kLater);  // its time moved, its bytes did not
  // The CRC differs under an unchanged time, which makes the file damaged; the next one differs in
  // its time as well and is modified.
  check.Found("damaged", 5, 0x2222222F, kThen);
  check.Found("modified", 6, 0x3333333F, kLater);
  // The size and CRC are those of "old-place", which is how the check can pair the two names as a
  // move.
  check.Found("new-place", 5, 0x44444444, kThen);
  check.Unreadable(root, "bad", false, EIO);
  check.Found("e\xCC\x81", 5, 0x77777777, kThen);  // é decomposed
  // The flag marks a directory. It gives one row, "locked/", and the listed "locked/inside" is not
  // reported as missing, since nobody could look.
  check.Unreadable(root, "locked", true, EACCES);
  check.Found("new-late", 4, 0xAAAAAAAA, Manifest::kNoTime);
  return check;
}

TEST(CheckRows, EveryFileThatIsNoMatchIsARowInTheListsOrderThenAsFound) {
  const Manifest expected = Listed();
  ManifestCheck check(expected);
  const CheckTable table = Heard(check).Table(false);
  // "same" is left out as a plain match, but the é file is kept because its name was found in
  // another form. The moved row stands at the place of "old-place" in the list. The last three
  // rows belong to no listed file and follow in the order of the calls, though "new-early" was
  // reported first of all.
  EXPECT_EQ(Briefly(table.rows), (std::vector<Brief>{
                                     {"damaged", "damaged", "", false},
                                     {"modified", "modified", "", false},
                                     {"moved", "new-place", "old-place", false},
                                     {"missing", "gone", "", false},
                                     {"unreadable", "bad", "", false},
                                     {"match", "\xC3\xA9", "", true},
                                     {"new", "new-early", "", false},
                                     {"unreadable", "locked/", "", false},
                                     {"new", "new-late", "", false},
                                 }));
  // The same verdicts as the check's own, counted alike.
  const Differences differences = check.Finish(0, 0);
  const auto count = [&](CheckRow::Verdict verdict) { return table.counts.Of(verdict); };
  EXPECT_EQ(count(CheckRow::Verdict::kDamaged), differences.damaged.size());
  EXPECT_EQ(count(CheckRow::Verdict::kModified), differences.modified.size());
  EXPECT_EQ(count(CheckRow::Verdict::kMoved), differences.moved.size());
  EXPECT_EQ(count(CheckRow::Verdict::kMissing), differences.missing.size());
  EXPECT_EQ(count(CheckRow::Verdict::kNew), differences.added.size());
  EXPECT_EQ(count(CheckRow::Verdict::kUnreadable), differences.unreadable.size());
  EXPECT_EQ(table.counts.otherForm, differences.otherForm);
  // Both "same" and the é file count, though only the second has a row.
  EXPECT_EQ(count(CheckRow::Verdict::kMatch), 2U);
  // These totals are the list's, not the scan's: eight entries of 5 bytes make 40, while the sizes
  // reported as found add up to 33.
  EXPECT_EQ(table.counts.files, 8U);
  EXPECT_EQ(table.counts.bytes, 40U);

  // What the list expected and what was found, side by side.
  const CheckRow& damaged = table.rows[0];
  EXPECT_EQ(damaged.expectedSize, 5U);
  EXPECT_EQ(damaged.foundSize, 5U);
  EXPECT_EQ(damaged.expectedCrc, 0x22222222U);
  EXPECT_EQ(damaged.foundCrc, 0x2222222FU);
  EXPECT_EQ(damaged.expectedTime, kThen);
  EXPECT_EQ(damaged.foundTime, kThen);
  const CheckRow& modified = table.rows[1];
  EXPECT_EQ(modified.foundSize, 6U);
  EXPECT_EQ(modified.foundTime, kLater);
  const CheckRow& missing = table.rows[3];
  EXPECT_EQ(missing.expectedCrc, 0x55555555U);
  // Nothing was reported for "gone", so its found side must stay unset.
  EXPECT_FALSE(missing.foundSize || missing.foundCrc || missing.foundTime);
  EXPECT_EQ(table.rows[4].error, EIO);
  EXPECT_EQ(table.rows[7].error, EACCES);
  const CheckRow& late = table.rows[8];
  // The file is not in the list, so nothing is expected of it; its found time is unset because it
  // was reported with kNoTime.
  EXPECT_FALSE(late.expectedSize || late.expectedCrc || late.expectedTime || late.foundTime);
  EXPECT_EQ(late.foundCrc, 0xAAAAAAAAU);
}

TEST(CheckRows, OnRequestTheMatchesAreRowsTooAndTheCountsStayTheSame) {
  const Manifest expected = Listed();
  ManifestCheck check(expected);
  Heard(check);
  const CheckTable some = check.Table(false);
  const CheckTable all = check.Table(true);
  // Only "same" is added, since the é file already has a row in both tables. Asking for the first
  // table must not use up what the check holds for the second.
  ASSERT_EQ(all.rows.size(), some.rows.size() + 1);
  EXPECT_EQ(Briefly(all.rows).front(), (Brief{"match", "same", "", false}));
  EXPECT_EQ(all.rows.front().expectedCrc, 0x11111111U);
  EXPECT_EQ(all.counts.verdicts, some.counts.verdicts);
  // Rows handed out one at a time are the table's.
  std::vector<CheckRow> each;
  // The callback gets a reference, so each row is copied to be kept after the call.
  check.EachRow(true, [&each](const CheckRow& row) { each.push_back(row); });
  EXPECT_EQ(Briefly(each), Briefly(all.rows));
}

// A list of hashes alone: a file is told by its hash, and where the scan
// took none, unchecked, with what was found of it.
TEST(CheckRows, AListOfHashesGivesEachRowItsHashes) {
  // Sixty-four digits are the 32 bytes of a SHA-256, each 0xAA, so setting one byte to zero below
  // is certain to give a different hash.
  const std::string hex(64, 'a');
  const Manifest expected = Read(hex + "  one\n" + hex + "  two\n" + hex + "  three\n", "SHA256SUMS");
  // This has to stop the test if the list did not parse, because DigestOf would then be asked for
  // an entry of an empty manifest.
  ASSERT_EQ(expected.hash, HashAlgorithm::kSha256);
  Digest same = expected.DigestOf(0);
  Digest other = same;
  other.bytes[0] = 0;
  ManifestCheck check(expected);
  // The size and CRC have nothing in the list to be compared with; the equal hash alone makes this
  // a match.
  check.Found("one", 1, 1, kThen, same);
  check.Found("two", 2, 2, kThen, other);
  // Without a hash the file can be neither confirmed nor called changed, so it becomes unchecked.
  check.Found("three", 3, 3, kThen);
  const CheckTable table = check.Table(false);
  // The list holds no times, and the differing file is reported as changed, not as damaged or
  // modified.
  EXPECT_EQ(Briefly(table.rows),
            (std::vector<Brief>{{"changed", "two", "", false}, {"unchecked", "three", "", false}}));
  EXPECT_EQ(table.rows[0].expectedHash, same);
  EXPECT_EQ(table.rows[0].foundHash, other);
  EXPECT_FALSE(table.rows[0].expectedCrc || table.rows[0].expectedSize);
  EXPECT_TRUE(table.rows[1].foundHash.Empty());
  EXPECT_EQ(table.rows[1].foundSize, 3U);
  EXPECT_EQ(table.counts.Of(CheckRow::Verdict::kMatch), 1U);
}

TEST(CheckRows, EachVerdictHasTheWordOfTheJson) {
  const std::vector<std::tuple<CheckRow::Verdict, std::string_view>> cases = {
      {CheckRow::Verdict::kMatch, "match"},
      {CheckRow::Verdict::kDamaged, "damaged"},
      {CheckRow::Verdict::kModified, "modified"},
      {CheckRow::Verdict::kChanged, "changed"},
      {CheckRow::Verdict::kMoved, "moved"},
      {CheckRow::Verdict::kMissing, "missing"},
      {CheckRow::Verdict::kNew, "new"},
      {CheckRow::Verdict::kUnreadable, "unreadable"},
      {CheckRow::Verdict::kUnchecked, "unchecked"},
  };
  // Ties the table to the number of verdicts, so that raising kVerdicts fails here until the new
  // verdict's word is listed.
  ASSERT_EQ(cases.size(), CheckCounts::kVerdicts);
  for (const auto& [verdict, word] : cases) EXPECT_EQ(VerdictName(verdict), word);
}

}  // namespace
}  // namespace pelorin

// A check of some rows again, with no file system: the paths it reads and
// the patterns that read only them, the list of their entries, and how
// its rows and counts take the place of those checked again.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "check_rows.h"
#include "escape_name.h"
#include "expected_list.h"
#include "recheck.h"
#include "recheck_rows.h"

namespace pelorin {
namespace {

TEST(RecheckTest, AnEscapedPathGivesBackTheNameItEscaped) {
  const std::vector<std::string> names = {
      "plain/name.txt",
      "back\\slash",
      "new\nline",
      "tab\there",
      std::string("bad\xff"
                  "byte"),
      "\x01\x7f",
      "caf\xc3\xa9/\xe2\x82\xac",
      "\\x41 not an escape",
      "ends with \\",
  };
  for (const std::string& name : names) EXPECT_EQ(UnescapedPath(EscapeName(name)), name) << EscapeName(name);
  // A manifest's first name escapes a leading ";" too.
  EXPECT_EQ(UnescapedPath("\\x3Bfirst/x"), ";first/x");
}

TEST(RecheckTest, OnlyThePathsChosenAndTheDirectoriesToThemAreRead) {
  const auto only = OnlyThese({"photos/a.jpg", "old/", "[x]*.txt", "deep/er/f", "odd/new\\nline"});
  struct Case {
    const char* path;
    bool directory;
    bool read;
  };
  for (const Case& each : std::vector<Case>{
           {"photos/a.jpg", false, true},
           {"photos", true, true},
           {"photos/b.jpg", false, false},
           {"photos/a.jpg.bak", false, false},
           {"old", true, true},
           {"old/any/thing", false, true},
           {"[x]*.txt", false, true},
           {"xa.txt", false, false},  // "[x]*" taken as it is, no class nor star
           {"deep", true, true},
           {"deep/er", true, true},
           {"deep/er/f", false, true},
           {"deep/other", true, false},
           // No pattern spells a control character: its directory is read whole.
           {"odd/new\nline", false, true},
           {"odd/other", false, true},
           {"elsewhere.txt", false, false},
           {"a.jpg", false, false},
       })
    EXPECT_EQ(each.directory ? !only->Excludes(each.path, true) : !only->ExcludesWithin(each.path), each.read)
        << each.path;
}

TEST(RecheckTest, TheListOfSomeEntriesKeepsTheirsAndWhatTheListSays) {
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  const std::string c(64, 'c');
  const std::string text = a + "  one.txt\n" + b + "  dir/two.txt\n" + c + "  dir/three.txt\n";
  std::variant<Manifest, std::string> read = ParseExpectedList(text, "SHA256SUMS");
  ASSERT_TRUE(std::holds_alternative<Manifest>(read)) << std::get<std::string>(read);
  const Manifest& full = std::get<Manifest>(read);
  ASSERT_EQ(full.entries.size(), 3U);
  for (const auto& [paths, wanted] : std::vector<std::pair<std::vector<std::string>, std::vector<std::size_t>>>{
           {{"dir/three.txt"}, {2}},
           {{"dir/"}, {1, 2}},
           {{"one.txt", "missing.txt"}, {0}},
           {{}, {}},
       }) {
    const Manifest some = SubsetOf(full, paths);
    EXPECT_EQ(some.format, full.format);
    EXPECT_EQ(some.hash, full.hash);
    EXPECT_EQ(some.givesCrc, full.givesCrc);
    EXPECT_EQ(some.namesEveryFile, full.namesEveryFile);
    ASSERT_EQ(some.entries.size(), wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      EXPECT_EQ(some.PathOf(some.entries[i]), full.PathOf(full.entries[wanted[i]]));
      EXPECT_EQ(some.DigestOf(i), full.DigestOf(wanted[i]));
      EXPECT_EQ(some.entries[i].crc, full.entries[wanted[i]].crc);
    }
  }
}

CheckRow Row(CheckRow::Verdict verdict, std::string path, std::string from = {}) {
  CheckRow row;
  row.verdict = verdict;
  row.path = std::move(path);
  row.from = std::move(from);
  return row;
}

// Each verdict's count among `rows`, and `matches` besides: the counts a
// check that keeps only its problem rows gives.
CheckCounts Tally(const std::vector<CheckRow>& rows, std::uint64_t matches) {
  CheckCounts counts;
  for (const CheckRow& row : rows) ++counts.verdicts[static_cast<std::size_t>(row.verdict)];
  counts.verdicts[0] += matches;
  counts.files = 40;
  counts.bytes = 4000;
  return counts;
}

TEST(RecheckTest, RowsOfFilesNotChosenAreDropped) {
  using V = CheckRow::Verdict;
  CheckTable table;
  table.rows = {Row(V::kNew, "odd/other"), Row(V::kDamaged, "odd/new\\nline"), Row(V::kMoved, "there/m", "odd/m"),
                Row(V::kNew, "left.tmp"), Row(V::kNew, "chosen.txt")};
  table.counts = Tally(table.rows, 3);
  Exclusions patterns;
  ASSERT_FALSE(patterns.Add("*.tmp"));
  KeepChosen(table, {"odd/new\\nline", "odd/m", "left.tmp", "chosen.txt"}, &patterns);
  std::vector<std::string> paths;
  for (const CheckRow& row : table.rows) paths.push_back(row.path);
  // The move is kept by where it was; a new file the list leaves out is none.
  EXPECT_EQ(paths, (std::vector<std::string>{"odd/new\\nline", "there/m", "chosen.txt"}));
  EXPECT_EQ(table.counts.verdicts, Tally(table.rows, 3).verdicts);
}

TEST(RecheckTest, RowsCheckedAgainTakeThePlaceOfThoseTheyReplace) {
  using V = CheckRow::Verdict;
  const std::vector<CheckRow> rows = {Row(V::kDamaged, "a"), Row(V::kMoved, "new/m", "old/m"), Row(V::kModified, "c"),
                                      Row(V::kMissing, "d"), Row(V::kNew, "e")};
  EXPECT_EQ(PathsOf(rows, {1, 3, 4}), (std::vector<std::string>{"d", "e", "new/m", "old/m"}));
  EXPECT_EQ(PathsOf(rows, {0, 0, 9}), std::vector<std::string>{"a"});  // each once; none past the rows
  // The move is now a move still, the missing one was put back, the new
  // one is gone: one row for three, and two matches more.
  CheckTable again;
  again.rows = {Row(V::kMoved, "new/m", "old/m")};
  again.counts = Tally(again.rows, 2);
  const CheckCounts counts = Tally(rows, 30);
  const CheckTable merged = Replaced(rows, counts, {1, 3, 4}, again);
  std::vector<std::string> paths;
  for (const CheckRow& row : merged.rows) paths.push_back(row.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"a", "new/m", "c"}));
  EXPECT_EQ(merged.counts.verdicts, Tally(merged.rows, 32).verdicts);
  EXPECT_EQ(merged.counts.files, counts.files);
  EXPECT_EQ(merged.counts.bytes, counts.bytes);
  // All of them repaired: no rows left, every file a match.
  CheckTable clean;
  clean.counts = Tally({}, 6);
  const CheckTable none = Replaced(rows, counts, {4, 0, 1, 2, 3}, clean);
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.counts.verdicts, Tally({}, 36).verdicts);
}

// Every row of a large check chosen: each path is then told by lookups, the
// one pattern matched one by one being the "*" that leaves out the rest, and
// the rows kept by a set of them, never by each row against each path.
TEST(RecheckTest, EveryRowOfManyChosenIsLookedUpNotMatchedAgainstEachPath) {
  constexpr std::size_t kRows = 100'000;
  using V = CheckRow::Verdict;
  std::vector<std::string> chosen;
  CheckTable table;
  std::vector<std::string> files;  // on the drive, chosen or not
  for (std::size_t i = 0; i < kRows; ++i) {
    const std::string directory = "d" + std::to_string(i % 300);
    // Some rows are a directory whole, with a file inside it.
    std::string row = i % 1000 == 0 ? "w" + std::to_string(i) + "/" : directory + "/f" + std::to_string(i);
    files.push_back(row.ends_with('/') ? row + "inside" : row);
    files.push_back(directory + "/g" + std::to_string(i));
    table.rows.push_back(Row(V::kDamaged, row));
    table.rows.push_back(Row(V::kDamaged, directory + "/g" + std::to_string(i)));
    chosen.push_back(std::move(row));
  }
  table.counts = Tally(table.rows, 0);
  const auto only = OnlyThese(chosen);
  EXPECT_EQ(only->MatchedOneByOne(), 1U);
  std::size_t wrong = 0;
  for (std::size_t f = 0; f < files.size(); ++f)
    wrong += static_cast<std::size_t>(only->ExcludesWithin(files[f]) != (f % 2 == 1));
  EXPECT_EQ(wrong, 0U);
  KeepChosen(table, chosen, nullptr);
  ASSERT_EQ(table.rows.size(), chosen.size());
  for (std::size_t r = 0; r < chosen.size(); ++r) wrong += static_cast<std::size_t>(table.rows[r].path != chosen[r]);
  EXPECT_EQ(wrong, 0U);
  EXPECT_EQ(table.counts.verdicts, Tally(table.rows, 0).verdicts);
}

}  // namespace
}  // namespace pelorin

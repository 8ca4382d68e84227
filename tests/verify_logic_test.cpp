// The verify window's logic, with no toolkit and no file system: the
// table's filter and sort as indices into the rows, the summary's counts,
// the progress line, what a manifest job's end says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check_progress_text.h"
#include "check_summary.h"
#include "result_table.h"
#include "verify_session.h"

namespace pelorin {
namespace {

// Rows of every verdict, paths of mixed case, sizes out of order.
std::vector<CheckRow> MixedRows() {
  // Twenty-seven rows take the nine verdicts three times each. A test that expects particular rows
  // depends on these cycles, so changing the count or a modulus changes what the filters below
  // should find.
  std::vector<CheckRow> rows;
  const char* const paths[] = {"b/Photo.jpg", "a/notes.txt", "C/photo.png", "d/x", "e/PHOTOS/y", "f/z"};
  for (int i = 0; i < 27; ++i) {
    // The reference is good only until the next emplace_back, which may move the rows, so each row
    // is filled within its own turn of the loop.
    CheckRow& row = rows.emplace_back();
    row.verdict = static_cast<CheckRow::Verdict>(i % 9);
    // The index at the end keeps paths distinct when a stem comes round again: row 0 is
    // b/Photo.jpg0 and row 6 is b/Photo.jpg6.
    row.path = std::string(paths[i % 6]) + std::to_string(i);
    // 101 is prime and does not divide 7919, so the 27 sizes are all different and jump about: 0,
    // 41, 82, 22 and so on.
    row.foundSize = static_cast<std::uint64_t>((i * 7919) % 101);
  }
  return rows;
}

// The filter's rule written out a second time, plainly, so that RowOrder is checked against
// something other than itself. Both sides are lowered, so case does not count, and an empty text
// is found in every path.
bool Lets(const RowOrder::Filter& filter, const CheckRow& row) {
  std::string path = row.path;
  std::string text = filter.text;
  // std::tolower is undefined for a negative value other than EOF, which a plain char above 127
  // may be, hence the cast to unsigned char first.
  for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return (!filter.onlyProblems || row.verdict != CheckRow::Verdict::kMatch) && path.find(text) != std::string::npos;
}

TEST(RowOrder, ShowsExactlyTheRowsItsFilterLetsThroughEachOnce) {
  const std::vector<CheckRow> rows = MixedRows();
  // The text "photo" fits the even rows, whose stems spell it in three different cases; "PHOTOS/"
  // fits only rows 4, 10, 16 and 22; the last text fits none, so an empty result is tried too.
  for (const RowOrder::Filter& filter :
       {RowOrder::Filter{true, ""}, RowOrder::Filter{false, ""}, RowOrder::Filter{true, "photo"},
        RowOrder::Filter{false, "PHOTOS/"}, RowOrder::Filter{false, "nothing like it"}}) {
    RowOrder order;
    order.Show(&rows, filter);
    std::vector<std::uint32_t> shown = order.Shown();
    // Only membership matters here, so the order is sorted away. A row shown twice stays twice
    // after sorting and makes the comparison fail.
    std::sort(shown.begin(), shown.end());
    std::vector<std::uint32_t> wanted;
    for (std::uint32_t i = 0; i < rows.size(); ++i)
      if (Lets(filter, rows[i])) wanted.push_back(i);
    EXPECT_EQ(shown, wanted) << filter.text << " " << filter.onlyProblems;
  }
}

TEST(RowOrder, SortsByEachColumnBothWaysAndKeepsTheFilter) {
  const std::vector<CheckRow> rows = MixedRows();
  RowOrder order;
  order.Show(&rows, {true, ""});
  // Taken before any sort: the three matching rows are hidden, which leaves 24, and sorting must
  // neither lose rows nor bring hidden ones back.
  const std::size_t size = order.Size();
  order.SortBy(ResultColumn::kSize, true);
  ASSERT_EQ(order.Size(), size);
  // Reading foundSize without a check relies on MixedRows giving every row a size.
  for (std::size_t i = 1; i < order.Size(); ++i) EXPECT_LE(*order.At(i - 1).foundSize, *order.At(i).foundSize);
  order.SortBy(ResultColumn::kPath, false);
  // Paths compare by bytes, capitals before small letters, so going down the C/ rows come last,
  // after a/, and not between d/ and b/.
  for (std::size_t i = 1; i < order.Size(); ++i) EXPECT_GE(order.At(i - 1).path, order.At(i).path);
  order.SortBy(ResultColumn::kStatus, true);
  for (std::size_t i = 1; i < order.Size(); ++i) EXPECT_LE(order.At(i - 1).verdict, order.At(i).verdict);
  // A new filter keeps the order asked for.
  order.Refilter({false, "photo"});
  // Matching rows, hidden until now, come back with this filter and must fall into verdict order
  // without another SortBy.
  for (std::size_t i = 1; i < order.Size(); ++i) EXPECT_LE(order.At(i - 1).verdict, order.At(i).verdict);
}

TEST(RowOrder, CopiesTheRowsAskedForAsTabSeparatedLines) {
  std::vector<CheckRow> rows = MixedRows();
  rows[1].path = "a\tname\nwith breaks";
  RowOrder order;
  order.Show(&rows, {false, ""});
  order.SortBy(ResultColumn::kPath, true);
  // The numbers are places in the sorted order, not indices into rows; 999 lies past the 27 rows
  // and is passed over.
  const std::string text = RowsAsTabSeparated(order, {0, 2, 999});
  const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  EXPECT_EQ(lines, 3U);  // the headings, and the two rows that exist
  EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\t')), lines * (kResultColumns - 1));
  EXPECT_NE(text.find(CellText(order.At(2), ResultColumn::kPath)), std::string::npos);
}

TEST(Summary, CountsEveryVerdictAndNamesEachEvenAtZero) {
  std::vector<CheckRow> rows(3);
  rows[0].verdict = rows[1].verdict = CheckRow::Verdict::kDamaged;
  rows[2].verdict = CheckRow::Verdict::kMissing;
  const VerdictCounts counts = CountVerdicts(rows);
  EXPECT_EQ(counts[static_cast<std::size_t>(CheckRow::Verdict::kDamaged)], 2U);
  // The total and the matches are handed in apart from the counts: 1234 listed less the three
  // problem rows gives 1231.
  const std::string text = SummaryText(counts, 1234, 1231);
  EXPECT_EQ(text.rfind("1 234 na lista:", 0), 0U) << text;
  for (const char* part : {"1 231 conferem", "2 danificados", "1 em falta", "0 novos", "0 ilegíveis"})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  // Matches not known: not said.
  EXPECT_EQ(SummaryText(counts, 3, std::nullopt).find("confere"), std::string::npos);
}

TEST(ProgressText, SaysWhatIsKnownAndNoMore) {
  CheckFigures figures;
  EXPECT_EQ(CheckProgressText(figures), "Lendo a lista…");
  figures.listRead = true;
  // The figures agree with each other: 25 MB in 10 seconds is 2,5 MB/s, and the 75 MB left take 30
  // seconds more. The share goes by bytes, 25%, where files would give 1%.
  figures.bytesDone = 25'000'000;
  figures.bytesListed = 100'000'000;
  figures.filesDone = 10;
  figures.filesListed = 1000;
  figures.seconds = 10;
  figures.folder = "fotos/2024";
  const std::string text = CheckProgressText(figures);
  for (const std::string& part : {BytesText(25'000'000) + " de " + BytesText(100'000'000), std::string("10 de 1 000"),
                                  std::string("25%"), std::string("2,5 MB/s"), "decorrido " + DurationText(10),
                                  "faltam " + DurationText(30), std::string("em fotos/2024")})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  // No sizes in the list (an SFV): the share by files, never past the whole.
  figures.bytesListed = 0;
  // 2000 files done of 1000 listed would be 200%, so the share has to stop at 100%.
  figures.filesDone = 2000;
  EXPECT_NE(CheckProgressText(figures).find("100%"), std::string::npos);
}

TEST(ProgressText, BytesAndDurationsReadAsPeopleWriteThem) {
  EXPECT_EQ(BytesText(999), "999 B");
  EXPECT_EQ(BytesText(1500), "1,5 kB");
  // With one decimal, 999,96 kB would round to 1000,0 kB, so the unit must be chosen with the
  // rounding in mind.
  EXPECT_EQ(BytesText(999'960), "1,0 MB");
  EXPECT_EQ(DurationText(59), "0:59");
  EXPECT_EQ(DurationText(3661), "1:01:01");
}

// Each end of a manifest job in its words: the drive's CRC in the
// terminal tool's 8 hex digits only where everything was read; the first
// unreadable path named as the manifest names it; the reason of a failure.
TEST(ManifestText, SaysHowTheManifestEnded) {
  ManifestOutcome written;
  written.ended = ManifestOutcome::Ended::kWritten;
  // The leading zeros are deliberate: without padding to eight digits this would read 12ABCD and
  // the search below would fail.
  written.crc = 0x0012ABCDU;
  written.files = 1234;
  written.bytes = 1500;
  const std::string writtenText = ManifestText(written);
  EXPECT_EQ(writtenText.rfind("Manifesto gravado: ", 0), 0U) << writtenText;
  EXPECT_NE(writtenText.find("0012ABCD"), std::string::npos) << writtenText;
  EXPECT_NE(writtenText.find(CountText(1234) + " arquivos"), std::string::npos) << writtenText;
  EXPECT_NE(writtenText.find(BytesText(1500)), std::string::npos) << writtenText;

  ManifestOutcome incomplete;
  incomplete.ended = ManifestOutcome::Ended::kIncomplete;
  // Set although the job is incomplete, to show that the text leaves it out even when a value is
  // there.
  incomplete.crc = 0x0012ABCDU;
  // The path holds a backslash and x01 as four plain characters, already escaped, and must appear
  // just so, not escaped again.
  incomplete.unreadable = {{"fotos/a\\x01.jpg", 5}, {"b", 13}};
  const std::string incompleteText = ManifestText(incomplete);
  EXPECT_NE(incompleteText.find("sem o CRC"), std::string::npos) << incompleteText;
  EXPECT_EQ(incompleteText.find("0012ABCD"), std::string::npos) << incompleteText;
  EXPECT_NE(incompleteText.find("2 ilegíveis"), std::string::npos) << incompleteText;
  EXPECT_NE(incompleteText.find("fotos/a\\x01.jpg"), std::string::npos) << incompleteText;

  struct Case {
    ManifestOutcome::Failure failure;
    std::string detail;
    int error;
    std::string said;  // a part of the text
  };
  // The output path carries a real line break, and the text must show it as a backslash and an n.
  const Case cases[] = {
      {ManifestOutcome::Failure::kPattern, "a pattern that names nothing: !/", 0, "padrão"},
      {ManifestOutcome::Failure::kOutput, "/x/m\n.pelorin", 13, "/x/m\\n.pelorin"},
      {ManifestOutcome::Failure::kTarget, "/mnt/c", 2, "/mnt/c"},
      {ManifestOutcome::Failure::kUntimed, "old.txt", 75, "old.txt"},
      {ManifestOutcome::Failure::kUnhashed, "h.bin", 22, "h.bin"},
      {ManifestOutcome::Failure::kMemory, "", 12, "memória"},
  };
  for (const Case& each : cases) {
    // The end is left at its default, which must therefore read as a failure and not as a written
    // manifest.
    ManifestOutcome failed;
    failed.failure = each.failure;
    failed.detail = each.detail;
    failed.error = each.error;
    const std::string text = ManifestText(failed);
    EXPECT_NE(text.find(each.said), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;  // a name never reaches it raw
    EXPECT_EQ(text.find("Manifesto gravado"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace pelorin

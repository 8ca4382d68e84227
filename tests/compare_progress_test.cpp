// The compare's progress: its line in the window's words, with no file
// system, and the counts a compare job publishes as it reads two trees.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "check_progress_text.h"
#include "check_summary.h"
#include "compare_job.h"
#include "compare_progress_text.h"
#include "temp_tree.h"

namespace pelorin {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CompareProgressText, SaysEachSidesBytesAndFilesTheSpeedOfBothTheTimeAndTheFolder) {
  CompareFigures figures;
  figures.firstBytes = 30'000'000;
  figures.firstFiles = 1200;
  figures.secondBytes = 20'000'000;
  figures.secondFiles = 1;
  figures.seconds = 10;
  figures.folder = "fotos/2024";
  const std::string text = CompareProgressText(figures);
  for (const std::string& part : {"original: " + BytesText(30'000'000) + ", " + CountText(1200) + " arquivos",
                                  "cópia: " + BytesText(20'000'000) + ", 1 arquivo", std::string("5,0 MB/s"),
                                  "decorrido " + DurationText(10), std::string("em fotos/2024")})
    EXPECT_TRUE(Has(text, part)) << part << " in " << text;
  // The original comes first, then the copy.
  EXPECT_LT(text.find("original: "), text.find("cópia: ")) << text;
  // No total is known: nothing is said of a share or of the time left.
  EXPECT_FALSE(Has(text, "%")) << text;
  EXPECT_FALSE(Has(text, "faltam")) << text;
  EXPECT_FALSE(Has(text, " de ")) << text;
}

TEST(CompareProgressText, LeavesOutWhatIsNotKnownYet) {
  const CompareFigures figures;  // just begun: nothing read, no time, no folder
  const std::string text = CompareProgressText(figures);
  EXPECT_TRUE(Has(text, "original: " + BytesText(0) + ", 0 arquivos")) << text;
  EXPECT_FALSE(Has(text, "MB/s")) << text;
  EXPECT_FALSE(Has(text, " em ")) << text;
  EXPECT_TRUE(Has(text, "decorrido " + DurationText(0))) << text;
}

// Waits for a job on its own thread, within a bound far past its time.
bool Ends(const CompareJob& job) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!job.Finished()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Each side counts its own files, and the folder
// shown is the first tree's, as it names it.
TEST(CompareJobProgress, CountsEachTreesFilesAndKeepsTheFirstTreesFolder) {
  test::TempTree first;
  test::TempTree second;
  for (const char* directory : {"a", "b", "b/c", "y", "z"}) {
    first.Dir(directory);
    second.Dir(directory);
  }
  for (const char* path : {"a/1", "a/2", "b/c/3", "b/c/4", "z/last"}) first.File(path, path);
  for (const char* path : {"a/1", "b/c/3", "y/other"}) second.File(path, path);
  CompareJob job;
  ASSERT_TRUE(job.Start(first.Root().string(), second.Root().string(), [] {}));
  ASSERT_TRUE(Ends(job));
  EXPECT_EQ(job.Progress().counts.firstFiles.load(), 5U);
  EXPECT_EQ(job.Progress().counts.secondFiles.load(), 3U);
  // In name order, the last folder the first tree read is its last.
  EXPECT_EQ(job.CurrentFolder(), "z");
  EXPECT_EQ(static_cast<std::uint64_t>(job.Progress().first.byteCount.load()), 3U + 3 + 5 + 5 + 6);
  const std::optional<CheckOutcome> outcome = job.TakeOutcome();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->ended, CheckOutcome::Ended::kDone);
}

TEST(CompareJobProgress, ShowsNoFolderBeforeAnyFile) {
  const CompareJob job;
  EXPECT_EQ(job.CurrentFolder(), "");
  EXPECT_EQ(job.Progress().counts.firstFiles.load(), 0U);
}

}  // namespace
}  // namespace pelorin

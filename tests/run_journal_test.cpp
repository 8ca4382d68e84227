// A run's journal: what it keeps, what a resume takes from it, and which
// resumes it refuses.
#include "run_journal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <variant>

#include "file_time_point.h"
#include "path_separator.h"

namespace pelorin {
namespace {

namespace fs = std::filesystem;

// A time given in nanoseconds since 1970.
FileTime T(std::int64_t ns) {
  const std::int64_t seconds = ns / 1'000'000'000 - (ns % 1'000'000'000 < 0 ? 1 : 0);
  return {seconds, static_cast<std::uint32_t>(ns - seconds * 1'000'000'000)};
}

class Journals : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    directory_ = fs::temp_directory_path() / ("pelorin-journal-" + std::to_string(random()));
    fs::create_directories(directory_);
    run_.kind = "manifest";
    run_.root = "/media/backup";
    run_.order = "listing";
    run_.manifest = "/home/me/backup.sfv";
  }
  void TearDown() override { fs::remove_all(directory_); }

  [[nodiscard]] std::string Directory() const { return directory_.string(); }
  [[nodiscard]] fs::path JournalPath(const RunIdentity& run) const { return directory_ / run.FileName(); }

  // A journal begun for `run`; the message where it was refused.
  std::variant<RunJournal::Began, std::string> Begin(RunJournal& journal, const RunIdentity& run, bool resume) {
    return journal.Begin(Directory(), run, resume);
  }

  fs::path directory_;
  RunIdentity run_;
};

TEST_F(Journals, AFileIsTakenFromTheJournalOnlyWhileItsSizeAndTimeAreThoseRead) {
  {
    RunJournal journal;
    ASSERT_EQ(std::get<RunJournal::Began>(Begin(journal, run_, false)), RunJournal::Began::kNew);
    journal.Record("photos/2026/a b.jpg", 1000, 0xDEADBEEF, T(1'700'000'000'123'456'789));
    journal.Record("empty", 0, 0, T(-5));  // before 1970
    // Past what nanoseconds in 64 bits reach, both ways.
    journal.Record("far", 1, 7, FileTime{INT64_MAX, 999'999'999});
    journal.Record("old", 1, 8, FileTime{INT64_MIN, 1});
    ASSERT_TRUE(journal.KeepAll());
  }
  RunJournal resumed;
  ASSERT_EQ(std::get<RunJournal::Began>(Begin(resumed, run_, true)), RunJournal::Began::kResumed);
  EXPECT_EQ(resumed.Known("photos/2026/a b.jpg", 1000, T(1'700'000'000'123'456'789)), 0xDEADBEEFu);
  EXPECT_EQ(resumed.Known("empty", 0, T(-5)), 0u);
  EXPECT_EQ(resumed.Known("far", 1, FileTime{INT64_MAX, 999'999'999}), 7u);
  EXPECT_EQ(resumed.Known("old", 1, FileTime{INT64_MIN, 1}), 8u);
  EXPECT_FALSE(resumed.Known("far", 1, FileTime{INT64_MAX, 999'999'998}).has_value());
  EXPECT_FALSE(resumed.Known("old", 1, FileTime{INT64_MIN + 1, 1}).has_value());
  const struct {
    const char* path;
    std::uint64_t size;
    std::int64_t time;
  } changed[] = {{"photos/2026/a b.jpg", 1001, 1'700'000'000'123'456'789},
                 {"photos/2026/a b.jpg", 1000, 1'700'000'000'123'456'790},
                 {"photos/2026/a", 1000, 1'700'000'000'123'456'789},
                 {"Empty", 0, -5}};
  for (const auto& file : changed)
    EXPECT_FALSE(resumed.Known(file.path, file.size, T(file.time)).has_value()) << file.path;
  // Taken from the journal: not written again.
  const auto before = fs::file_size(JournalPath(run_));
  resumed.Record("empty", 0, 0, T(-5));
  ASSERT_TRUE(resumed.KeepAll());
  EXPECT_EQ(fs::file_size(JournalPath(run_)), before);
}

TEST_F(Journals, ALineCutShortOrGarbledIsDroppedAndTheLaterLineOfAPathHolds) {
  {
    RunJournal journal;
    ASSERT_TRUE(std::holds_alternative<RunJournal::Began>(Begin(journal, run_, false)));
    journal.Record("a", 10, 1, T(100));
    journal.Record("b", 20, 2, T(200));
    journal.Record("a", 11, 3, T(101));  // read again, changed
    ASSERT_TRUE(journal.KeepAll());
  }
  {
    // A line whose own CRC does not hold, then one cut short by a crash.
    std::ofstream out(JournalPath(run_), std::ios::binary | std::ios::app);
    out << "0badf00d 30 300 4 c\n1234abcd 40 400 5 d";
  }
  {
    RunJournal resumed;
    ASSERT_TRUE(std::holds_alternative<RunJournal::Began>(Begin(resumed, run_, true)));
    EXPECT_EQ(resumed.Known("a", 11, T(101)), 3u);
    EXPECT_FALSE(resumed.Known("a", 10, T(100)).has_value());
    EXPECT_EQ(resumed.Known("b", 20, T(200)), 2u);
    EXPECT_FALSE(resumed.Known("c", 30, T(300)).has_value());
    EXPECT_FALSE(resumed.Known("d", 40, T(400)).has_value());
    resumed.Record("e", 50, 6, T(500));  // after the cut: a whole line of its own
    ASSERT_TRUE(resumed.KeepAll());
  }
  RunJournal again;
  ASSERT_TRUE(std::holds_alternative<RunJournal::Began>(Begin(again, run_, true)));
  EXPECT_EQ(again.Known("e", 50, T(500)), 6u);
  EXPECT_FALSE(again.Known("d", 40, T(400)).has_value());
}

TEST_F(Journals, AResumeOfAnotherRunIsRefusedWithWhatThatRunWas) {
  {
    RunJournal journal;
    run_.exclusions = {"*.tmp"};
    ASSERT_TRUE(std::holds_alternative<RunJournal::Began>(Begin(journal, run_, false)));
    journal.Record("a", 1, 2, T(3));
    ASSERT_TRUE(journal.KeepAll());
  }
  const struct {
    const char* name;
    void (*change)(RunIdentity&);
    const char* said;
  } cases[] = {
      {"another root", [](RunIdentity& run) { run.root = "/media/other"; }, "the interrupted run read /media/backup;"},
      {"another order", [](RunIdentity& run) { run.order = "name"; }, "the interrupted run read in listing order;"},
      {"other patterns", [](RunIdentity& run) { run.exclusions = {"*.bak"}; }, "had other exclusion patterns"},
      {"no patterns", [](RunIdentity& run) { run.exclusions.clear(); }, "had other exclusion patterns"},
  };
  for (const auto& wrong : cases) {
    RunIdentity other = run_;
    wrong.change(other);
    RunJournal refused;
    const auto began = Begin(refused, other, true);
    ASSERT_TRUE(std::holds_alternative<std::string>(began)) << wrong.name;
    EXPECT_NE(std::get<std::string>(began).find(wrong.said), std::string::npos) << std::get<std::string>(began);
  }
  // A check of the same drive against another manifest, or the same
  // manifest changed since: refused too.
  RunIdentity check = run_;
  check.kind = "check";
  check.manifest = "/media/backup/backup.sfv 1000 2026-12-16T19:21:45.123456789Z";
  {
    RunJournal journal;
    ASSERT_TRUE(std::holds_alternative<RunJournal::Began>(Begin(journal, check, false)));
  }
  RunIdentity replaced = check;
  replaced.manifest = "/media/backup/backup.sfv 1000 2026-12-17T08:00:00.000000000Z";
  RunJournal refused;
  const auto began = Begin(refused, replaced, true);
  ASSERT_TRUE(std::holds_alternative<std::string>(began));
  EXPECT_NE(std::get<std::string>(began).find("was of the manifest /media/backup/backup.sfv 1000 2026-12-16"),
            std::string::npos);
  // Nothing refused was lost: the run itself still resumes.
  RunJournal resumed;
  ASSERT_TRUE(std::holds_alternative<RunJournal::Began>(Begin(resumed, run_, true)));
  EXPECT_EQ(resumed.Known("a", 1, T(3)), 2u);
}

TEST_F(Journals, ARunWithoutResumeStartsOverAndAnEndedRunLeavesNothingToResume) {
  {
    RunJournal journal;
    ASSERT_TRUE(std::holds_alternative<RunJournal::Began>(Begin(journal, run_, false)));
    journal.Record("a", 1, 2, T(3));
    ASSERT_TRUE(journal.KeepAll());
  }
  {
    RunJournal fresh;
    ASSERT_TRUE(std::holds_alternative<RunJournal::Began>(Begin(fresh, run_, false)));
    EXPECT_FALSE(fresh.Resuming());
    ASSERT_TRUE(fresh.KeepAll());
  }
  {
    RunJournal resumed;
    ASSERT_EQ(std::get<RunJournal::Began>(Begin(resumed, run_, true)), RunJournal::Began::kResumed);
    EXPECT_FALSE(resumed.Known("a", 1, T(3)).has_value());
    resumed.Remove();
  }
  EXPECT_FALSE(fs::exists(JournalPath(run_)));
  RunJournal none;
  EXPECT_EQ(std::get<RunJournal::Began>(Begin(none, run_, true)), RunJournal::Began::kNothingToResume);
  EXPECT_TRUE(fs::exists(JournalPath(run_)));  // this run's, from the beginning
}

TEST_F(Journals, EachManifestAndEachDriveCheckedHasAJournalOfItsOwn) {
  RunIdentity other = run_;
  other.manifest = "/home/me/other.sfv";
  EXPECT_NE(other.FileName(), run_.FileName());
  other = run_;
  other.root = "/media/other";  // the same manifest of another drive: the same run, refused when resumed
  EXPECT_EQ(other.FileName(), run_.FileName());
  RunIdentity check = run_;
  check.kind = "check";
  EXPECT_NE(check.FileName(), run_.FileName());
  RunIdentity otherDrive = check;
  otherDrive.root = "/media/other";
  EXPECT_NE(otherDrive.FileName(), check.FileName());
}

#ifndef _WIN32
TEST_F(Journals, AJournalThatIsALinkIsNeverFollowed) {
  {
    RunJournal journal;
    ASSERT_TRUE(std::holds_alternative<RunJournal::Began>(Begin(journal, run_, false)));
    journal.Record("a", 1, 2, T(3));
    ASSERT_TRUE(journal.KeepAll());
  }
  const fs::path elsewhere = directory_ / "elsewhere";
  fs::rename(JournalPath(run_), elsewhere);
  fs::create_symlink(elsewhere, JournalPath(run_));
  RunJournal refused;
  EXPECT_TRUE(std::holds_alternative<std::string>(Begin(refused, run_, true)));
  // A new run replaces the link itself, never what it leads to.
  RunJournal fresh;
  ASSERT_TRUE(std::holds_alternative<RunJournal::Began>(Begin(fresh, run_, false)));
  EXPECT_FALSE(fs::is_symlink(JournalPath(run_)));
  EXPECT_GT(fs::file_size(elsewhere), run_.Header().size());
}
#endif

}  // namespace
}  // namespace pelorin

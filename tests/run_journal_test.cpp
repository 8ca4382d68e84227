// A run's journal: what it keeps, what a resume takes from it, and when a
// run starts over.
#include "run_journal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "journal_fixture.h"

namespace pelorin {
namespace {

using namespace test;

TEST_F(Journals, AFileIsTakenFromTheJournalOnlyWhileItsSizeAndTimeAreThoseRead) {
  {
    RunJournal journal;
    ASSERT_EQ(std::get<RunJournal::Began>(Begin(journal, run_, false)), RunJournal::Began::kNew);
    journal.Record("photos/2026/a b.jpg", 1000, 0xDEADBEEF, V(1'700'000'000'123'456'789));
    journal.Record("empty", 0, 0, V(-5));  // before 1970
    // Past what nanoseconds in 64 bits reach, both ways.
    journal.Record("far", 1, 7, V(FileTime{INT64_MAX, 999'999'999}));
    journal.Record("old", 1, 8, V(FileTime{INT64_MIN, 1}));
    ASSERT_TRUE(journal.KeepAll());
  }
  RunJournal resumed;
  ASSERT_EQ(std::get<RunJournal::Began>(Begin(resumed, run_, true)), RunJournal::Began::kResumed);
  EXPECT_EQ(CrcKnown(resumed, "photos/2026/a b.jpg", 1000, V(1'700'000'000'123'456'789)), 0xDEADBEEFu);
  EXPECT_EQ(CrcKnown(resumed, "empty", 0, V(-5)), 0u);
  EXPECT_EQ(CrcKnown(resumed, "far", 1, V(FileTime{INT64_MAX, 999'999'999})), 7u);
  EXPECT_EQ(CrcKnown(resumed, "old", 1, V(FileTime{INT64_MIN, 1})), 8u);
  FileVersion nearlyFar = V(FileTime{INT64_MAX, 999'999'999});
  nearlyFar.modified.nanoseconds = 999'999'998;
  EXPECT_FALSE(CrcKnown(resumed, "far", 1, nearlyFar).has_value());
  FileVersion nearlyOld = V(FileTime{INT64_MIN, 1});
  nearlyOld.modified.seconds = INT64_MIN + 1;
  EXPECT_FALSE(CrcKnown(resumed, "old", 1, nearlyOld).has_value());
  const struct {
    const char* path;
    std::uint64_t size;
    std::int64_t time;
  } changed[] = {{"photos/2026/a b.jpg", 1001, 1'700'000'000'123'456'789},
                 {"photos/2026/a b.jpg", 1000, 1'700'000'000'123'456'790},
                 {"photos/2026/a", 1000, 1'700'000'000'123'456'789},
                 {"Empty", 0, -5}};
  for (const auto& file : changed)
    EXPECT_FALSE(CrcKnown(resumed, file.path, file.size, V(file.time)).has_value()) << file.path;
  // Taken from the journal: not written again.
  const auto before = fs::file_size(JournalPath(run_));
  resumed.Record("empty", 0, 0, V(-5));
  ASSERT_TRUE(resumed.KeepAll());
  EXPECT_EQ(fs::file_size(JournalPath(run_)), before);
}

// A file put back with its size and modification time (touch -r, or another
// renamed over it) is another version: its change time or its identity
// tells it, and it is read again.
TEST_F(Journals, AFileIsTakenOnlyWhileEachFieldOfItsVersionIsTheOneRead) {
  const FileVersion read{{-1'000'000'000'000, 999'999'999},
                         {std::numeric_limits<std::int64_t>::max(), 999'999'999},
                         std::numeric_limits<std::uint64_t>::max(),
                         1};
  {
    RunJournal journal;
    ASSERT_TRUE(std::holds_alternative<RunJournal::Began>(Begin(journal, run_, false)));
    journal.Record("f", 5, 0xCAFE, read);
    ASSERT_TRUE(journal.KeepAll());
  }
  RunJournal resumed;
  ASSERT_EQ(std::get<RunJournal::Began>(Begin(resumed, run_, true)), RunJournal::Began::kResumed);
  EXPECT_EQ(CrcKnown(resumed, "f", 5, read), 0xCAFEu);
  const struct {
    const char* what;
    void (*change)(FileVersion&);
  } cases[] = {
      {"modified", [](FileVersion& v) { --v.modified.nanoseconds; }},
      {"modified, by seconds", [](FileVersion& v) { ++v.modified.seconds; }},
      {"changed", [](FileVersion& v) { --v.changed.nanoseconds; }},
      {"changed, by seconds", [](FileVersion& v) { --v.changed.seconds; }},
      {"another device", [](FileVersion& v) { v.device = 0; }},
      {"another file", [](FileVersion& v) { ++v.inode; }},
  };
  for (const auto& c : cases) {
    FileVersion other = read;
    c.change(other);
    EXPECT_FALSE(CrcKnown(resumed, "f", 5, other).has_value()) << c.what;
  }
}

// What the file holds where an interrupted run's journal should be: power
// lost as it began leaves none of it, or part of its header; an older
// pelorin-scan's is started over rather than misread; anything else is
// refused, and left as it is.
TEST_F(Journals, AJournalCutShortOrOfAnOlderVersionStartsOverAndAStrangerIsRefused) {
  const std::string header = run_.Header();
  const std::string newline = "\n";
  const struct {
    const char* what;
    std::string text;
    std::optional<RunJournal::Began> began;  // none: refused
  } cases[] = {
      {"empty", "", RunJournal::Began::kCutShort},
      {"part of the first line", header.substr(0, 9), RunJournal::Began::kCutShort},
      {"the first line alone", header.substr(0, header.find('\n') + 1), RunJournal::Began::kCutShort},
      {"all but the records line", header.substr(0, header.size() - 3), RunJournal::Began::kCutShort},
      {"older", "pelorin-journal 1\nrun manifest\nrecords\n1a2b3c4d 10 100 5 a" + newline, RunJournal::Began::kOlder},
      {"a stranger", "#!/bin/sh\nrecords\n", std::nullopt},
  };
  for (const auto& c : cases) {
    {
      std::ofstream out(JournalPath(run_), std::ios::binary | std::ios::trunc);
      out << c.text;
    }
    {
      RunJournal journal;
      const auto began = Begin(journal, run_, true);
      if (!c.began) {
        EXPECT_TRUE(std::holds_alternative<std::string>(began)) << c.what;
        EXPECT_EQ(fs::file_size(JournalPath(run_)), c.text.size()) << c.what;
        continue;
      }
      ASSERT_TRUE(std::holds_alternative<RunJournal::Began>(began)) << c.what;
      EXPECT_EQ(std::get<RunJournal::Began>(began), *c.began) << c.what;
      EXPECT_FALSE(journal.Resuming()) << c.what;
      // Started over: this run's own journal, that a later resume takes up.
      journal.Record("a", 10, 5, V(100));
      ASSERT_TRUE(journal.KeepAll());
    }
    RunJournal again;
    ASSERT_EQ(std::get<RunJournal::Began>(Begin(again, run_, true)), RunJournal::Began::kResumed) << c.what;
    EXPECT_EQ(CrcKnown(again, "a", 10, V(100)), 5u) << c.what;
  }
}

TEST_F(Journals, ARunWithoutResumeStartsOverAndAnEndedRunLeavesNothingToResume) {
  {
    RunJournal journal;
    ASSERT_TRUE(std::holds_alternative<RunJournal::Began>(Begin(journal, run_, false)));
    journal.Record("a", 1, 2, V(3));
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
    EXPECT_FALSE(CrcKnown(resumed, "a", 1, V(3)).has_value());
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
  // A list of sums written alone is named by its own path.
  RunIdentity sums = run_;
  sums.kind = "sums";
  sums.manifest.clear();
  sums.sums = "/home/me/SHA256SUMS";
  RunIdentity otherSums = sums;
  otherSums.sums = "/home/me/B3SUMS";
  EXPECT_NE(sums.FileName(), run_.FileName());
  EXPECT_NE(sums.FileName(), otherSums.FileName());
}

#ifndef _WIN32
TEST_F(Journals, AJournalThatIsALinkIsNeverFollowed) {
  {
    RunJournal journal;
    ASSERT_TRUE(std::holds_alternative<RunJournal::Began>(Begin(journal, run_, false)));
    journal.Record("a", 1, 2, V(3));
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

// A run's journal, line by line: the lines a run keeps, with and without a
// hash, as a formatted print writes them, and the lines a resume drops.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "crc32.h"
#include "journal_fixture.h"
#include "run_journal.h"

namespace pelorin {
namespace {

using namespace test;

// Lines made ahead, on any thread, and kept in their turn are the lines a
// file recorded in its turn gives, each as a formatted print writes it;
// a file the interrupted run kept as it is gives none.
TEST_F(Journals, LinesMadeAheadAreTheLinesRecordedInTurn) {
  const struct {
    const char* path;
    std::uint64_t size;
    std::uint32_t crc;
    FileVersion version;
  } files[] = {
      {"photos/2026/a b.jpg", 1000, 0xDEADBEEF, V(1'700'000'000'123'456'789)},
      {"empty", 0, 0, V(-5)},
      {"far", UINT64_MAX, 0xFFFFFFFF, {{INT64_MAX, 999'999'999}, {INT64_MIN, 0}, UINT64_MAX, UINT64_MAX}},
      {"old", 1, 8, V(FileTime{INT64_MIN, 1})},
  };
  RunIdentity other = run_;
  other.manifest = "/home/me/other.sfv";
  std::string expected;
  {
    RunJournal inTurn;
    RunJournal ahead;
    ASSERT_TRUE(std::holds_alternative<RunJournal::Began>(Begin(inTurn, run_, false)));
    ASSERT_TRUE(std::holds_alternative<RunJournal::Began>(Begin(ahead, other, false)));
    std::string lines;
    for (const auto& file : files) {
      inTurn.Record(file.path, file.size, file.crc, file.version);
      std::thread([&] { ahead.Prepare(file.path, file.size, file.crc, file.version, lines); }).join();
      expected += LineOf(file.path, file.size, file.crc, file.version);
    }
    ahead.RecordLines(lines);
    ASSERT_TRUE(inTurn.KeepAll());
    ASSERT_TRUE(ahead.KeepAll());
  }
  EXPECT_EQ(RecordsOf(JournalPath(run_)), expected);
  EXPECT_EQ(RecordsOf(JournalPath(other)), expected);

  RunJournal resumed;
  ASSERT_EQ(std::get<RunJournal::Began>(Begin(resumed, run_, true)), RunJournal::Began::kResumed);
  std::string lines;
  resumed.Prepare("empty", 0, 0, V(-5), lines);
  EXPECT_EQ(lines, "");  // kept already
  resumed.Prepare("empty", 0, 1, V(-5), lines);
  EXPECT_EQ(lines, LineOf("empty", 0, 1, V(-5)));
}

// A line recorded reaches the file at the next keep, with nothing synced:
TEST_F(Journals, ALineReachesTheFileAtTheNextKeep) {
  {
    RunJournal journal;
    ASSERT_TRUE(std::holds_alternative<RunJournal::Began>(Begin(journal, run_, false)));
    journal.Keep(std::chrono::steady_clock::now());  // the first keep syncs; no line waits
    const auto empty = fs::file_size(JournalPath(run_));
    journal.Record("a", 10, 5, V(100));
    EXPECT_EQ(fs::file_size(JournalPath(run_)), empty);  // recorded on the scan's thread, written on the run's
    journal.Keep(std::chrono::steady_clock::now());
    EXPECT_GT(fs::file_size(JournalPath(run_)), empty);
  }  // closed as a kill closes it: with nothing more written
  RunJournal resumed;
  ASSERT_EQ(std::get<RunJournal::Began>(Begin(resumed, run_, true)), RunJournal::Began::kResumed);
  EXPECT_EQ(CrcKnown(resumed, "a", 10, V(100)), 5u);
}

TEST_F(Journals, ALineCutShortOrGarbledIsDroppedAndTheLaterLineOfAPathHolds) {
  {
    RunJournal journal;
    ASSERT_TRUE(std::holds_alternative<RunJournal::Began>(Begin(journal, run_, false)));
    journal.Record("a", 10, 1, V(100));
    journal.Record("b", 20, 2, V(200));
    journal.Record("a", 11, 3, V(101));  // read again, changed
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
    EXPECT_EQ(CrcKnown(resumed, "a", 11, V(101)), 3u);
    EXPECT_FALSE(CrcKnown(resumed, "a", 10, V(100)).has_value());
    EXPECT_EQ(CrcKnown(resumed, "b", 20, V(200)), 2u);
    EXPECT_FALSE(CrcKnown(resumed, "c", 30, V(300)).has_value());
    EXPECT_FALSE(CrcKnown(resumed, "d", 40, V(400)).has_value());
    resumed.Record("e", 50, 6, V(500));  // after the cut: a whole line of its own
    ASSERT_TRUE(resumed.KeepAll());
  }
  RunJournal again;
  ASSERT_TRUE(std::holds_alternative<RunJournal::Began>(Begin(again, run_, true)));
  EXPECT_EQ(CrcKnown(again, "e", 50, V(500)), 6u);
  EXPECT_FALSE(CrcKnown(again, "d", 40, V(400)).has_value());
}

// A line as Record writes it: its own CRC (of the rest, in hex) first.
std::string Line(const std::string& rest) {
  char check[9];
  std::snprintf(check, sizeof check, "%x",
                UpdateCrc(kCrcPreset, reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()) ^ kCrcPreset);
  return check + (" " + rest) + "\n";
}

// A line whose own CRC holds is taken only where each time is in seconds
// and nanoseconds: one with a time in nanoseconds alone, as lines once had
// them, or any other time, is dropped and its file read again, never taken
// for another time.
TEST_F(Journals, ALineWhoseTimesAreNotSecondsAndNanosecondsIsDropped) {
  {
    RunJournal journal;
    ASSERT_TRUE(std::holds_alternative<RunJournal::Began>(Begin(journal, run_, false)));
    ASSERT_TRUE(journal.KeepAll());
  }
  const struct {
    const char* path;
    std::string fields;  // SIZE MODIFIED CHANGED DEVICE INODE CRC
    bool taken;
  } cases[] = {
      {"whole", "10 1.000000100 1.000000117 2049 1000003 5", true},
      {"before 1970", "10 -3.000000005 -3.000000022 2049 1000003 5", true},
      {"nanoseconds alone", "10 1000000100 1000000117 2049 1000003 5", false},
      {"changed in nanoseconds alone", "10 1.000000100 1000000117 2049 1000003 5", false},
      {"fewer digits", "10 1.0000001 1.000000117 2049 1000003 5", false},
      {"more digits", "10 1.0000001000 1.000000117 2049 1000003 5", false},
      {"no seconds", "10 .000000100 1.000000117 2049 1000003 5", false},
      {"no identity", "10 1.000000100 1.000000117 5", false},
  };
  {
    std::ofstream out(JournalPath(run_), std::ios::binary | std::ios::app);
    for (const auto& c : cases) out << Line(c.fields + " " + c.path);
  }
  RunJournal resumed;
  ASSERT_EQ(std::get<RunJournal::Began>(Begin(resumed, run_, true)), RunJournal::Began::kResumed);
  for (const auto& c : cases) {
    const std::int64_t base = std::string_view(c.path) == "before 1970" ? -2'999'999'995 : 1'000'000'100;
    const FileVersion version{T(base), T(base + 17), 2049, 1'000'003};
    EXPECT_EQ(CrcKnown(resumed, c.path, 10, version).has_value(), c.taken) << c.path;
  }
}

// A run that takes a hash keeps each file's beside its CRC, in hex after
// it, and a resume takes both back; lines made ahead are the lines kept in
// turn. A file heard of without the run's hash is not kept.
TEST_F(Journals, AHashedRunKeepsEachFilesHashBesideItsCrc) {
  for (const HashAlgorithm hash : {HashAlgorithm::kSha256, HashAlgorithm::kBlake3, HashAlgorithm::kSha512}) {
    SCOPED_TRACE(std::string(NameOf(hash)));
    RunIdentity run = run_;
    run.hash = hash;
    run.sums = "/home/me/SUMS";
    const struct {
      const char* path;
      std::uint64_t size;
      std::uint32_t crc;
      Digest digest;
    } files[] = {
        {"photos/2026/a b.jpg", 1000, 0xDEADBEEF, DigestOf(hash, 1)},
        {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef x", 5, 0, DigestOf(hash, 0xF0)},
        {"empty", 0, 0, DigestOf(hash, 0)},
    };
    std::string expected;
    std::string ahead;
    {
      RunJournal journal;
      ASSERT_EQ(std::get<RunJournal::Began>(Begin(journal, run, false)), RunJournal::Began::kNew);
      for (const auto& file : files) {
        journal.Record(file.path, file.size, file.crc, V(100), file.digest);
        journal.Prepare(file.path, file.size, file.crc, V(100), ahead, file.digest);
        expected += LineOf(file.path, file.size, file.crc, V(100), HexOf(file.digest));
      }
      // Without the run's hash (none, or another's): not kept.
      journal.Record("unhashed", 7, 7, V(100));
      journal.Record("other hash", 7, 7, V(100), DigestOf(HashAlgorithm::kMd5, 3));
      journal.Prepare("unhashed", 7, 7, V(100), ahead);
      ASSERT_TRUE(journal.KeepAll());
    }
    EXPECT_EQ(RecordsOf(JournalPath(run)), expected);
    EXPECT_EQ(ahead, expected);
    RunJournal resumed;
    ASSERT_EQ(std::get<RunJournal::Began>(Begin(resumed, run, true)), RunJournal::Began::kResumed);
    for (const auto& file : files) {
      const std::optional<KnownFile> known = resumed.Known(file.path, file.size, V(100));
      ASSERT_TRUE(known.has_value()) << file.path;
      EXPECT_EQ(known->crc, file.crc) << file.path;
      EXPECT_EQ(known->digest, file.digest) << file.path;
    }
    EXPECT_FALSE(resumed.Known("unhashed", 7, V(100)).has_value());
    EXPECT_FALSE(resumed.Known("other hash", 7, V(100)).has_value());
    // Kept as it is: not written again; with another hash, it is.
    std::string lines;
    resumed.Prepare("empty", 0, 0, V(100), lines, DigestOf(hash, 0));
    EXPECT_EQ(lines, "");
    resumed.Prepare("empty", 0, 0, V(100), lines, DigestOf(hash, 9));
    EXPECT_EQ(lines, LineOf("empty", 0, 0, V(100), HexOf(DigestOf(hash, 9))));
  }
}

// A hashed run's line is taken only whole, its own CRC holding and its
// hash all there, of the run's length in hex: one cut short, damaged, or
// of the form without a hash is dropped and its file read again.
TEST_F(Journals, AHashedLineDamagedOrCutShortIsDropped) {
  RunIdentity run = run_;
  run.hash = HashAlgorithm::kSha256;
  {
    RunJournal journal;
    ASSERT_TRUE(std::holds_alternative<RunJournal::Began>(Begin(journal, run, false)));
    journal.Record("kept", 10, 5, V(100), DigestOf(run.hash, 1));
    ASSERT_TRUE(journal.KeepAll());
  }
  const std::string hex = HexOf(DigestOf(run.hash, 7));
  const std::string fields = "10 1.000000100 1.000000117 2049 1000003 5 ";
  std::string whole = Line(fields + hex + " whole");
  std::string damaged = Line(fields + hex + " damaged");
  damaged[damaged.size() - 20] ^= 1;  // a digit of its hash
  const struct {
    const char* path;
    std::string line;
    bool taken;
  } cases[] = {
      {"whole", whole, true},
      {"upper case", Line(fields + "ABCDEF" + hex.substr(6) + " upper case"), true},
      {"damaged", damaged, false},
      {"without its hash", Line(fields + "without its hash"), false},
      {"hash short", Line(fields + hex.substr(2) + " hash short"), false},
      {"hash long", Line(fields + hex + "00 hash long"), false},
      {"not hex", Line(fields + "g" + hex.substr(1) + " not hex"), false},
      {"sha512's", Line(fields + HexOf(DigestOf(HashAlgorithm::kSha512, 7)) + " sha512's"), false},
      // Last: cut short by a crash, with no line end.
      {"cut short", Line(fields + hex + " cut short").substr(0, 40), false},
  };
  {
    std::ofstream out(JournalPath(run), std::ios::binary | std::ios::app);
    for (const auto& c : cases) out << c.line;
  }
  RunJournal resumed;
  ASSERT_EQ(std::get<RunJournal::Began>(Begin(resumed, run, true)), RunJournal::Began::kResumed);
  const FileVersion version{T(1'000'000'100), T(1'000'000'117), 2049, 1'000'003};
  for (const auto& c : cases) {
    const std::optional<KnownFile> known = resumed.Known(c.path, 10, version);
    EXPECT_EQ(known.has_value(), c.taken) << c.path;
    if (known) {
      EXPECT_EQ(HexOf(known->digest), c.path == std::string_view("whole") ? hex : "abcdef" + hex.substr(6));
    }
  }
  const std::optional<KnownFile> kept = resumed.Known("kept", 10, V(100));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->digest, DigestOf(run.hash, 1));
}
}  // namespace
}  // namespace pelorin

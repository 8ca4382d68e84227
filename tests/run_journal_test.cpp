// A run's journal: what it keeps, what a resume takes from it, and which
// resumes it refuses.
#include "run_journal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include <zlib.h>

#include "crc32.h"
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

// A file's version at a modification time, its other fields as a file
// system could give them.
FileVersion V(FileTime modified) {
  return {modified, {modified.seconds, (modified.nanoseconds + 17) % 1'000'000'000}, 2049, 1'000'003};
}
FileVersion V(std::int64_t modifiedNs) { return V(T(modifiedNs)); }

// The CRC `journal` took from the interrupted run for a file, if any: of a
// run that took no hash, so with none.
std::optional<std::uint32_t> CrcKnown(const RunJournal& journal, std::string_view path, std::uint64_t size,
                                      const FileVersion& version) {
  const std::optional<KnownFile> known = journal.Known(path, size, version);
  if (!known) return std::nullopt;
  EXPECT_TRUE(known->digest.Empty()) << path;
  return known->crc;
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

// A line recorded reaches the file at the next keep, with nothing synced:
// a run killed then (kill -9 flushes nothing) is resumed from it.
// The journal's lines of the old form, "CHECK SIZE MODIFIED CHANGED DEVICE
// INODE CRC PATH", as a formatted print writes them, with zlib's CRC of
// the rest of the line as its check.
// A hashed run's lines have the hash in hex after the CRC.
std::string LineOf(std::string_view path, std::uint64_t size, std::uint32_t crc, const FileVersion& version,
                   std::string_view hex = {}) {
  char fields[200];
  const int length = std::snprintf(
      fields, sizeof fields, "%llu %lld.%09u %lld.%09u %llu %llu %x ", static_cast<unsigned long long>(size),
      static_cast<long long>(version.modified.seconds), version.modified.nanoseconds,
      static_cast<long long>(version.changed.seconds), version.changed.nanoseconds,
      static_cast<unsigned long long>(version.device), static_cast<unsigned long long>(version.inode), crc);
  const std::string rest = std::string(fields, static_cast<std::size_t>(length)) +
                           (hex.empty() ? "" : std::string(hex) + " ") + std::string(path);
  char check[16];
  std::snprintf(
      check, sizeof check, "%x",
      static_cast<unsigned>(::crc32(0, reinterpret_cast<const Bytef*>(rest.data()), static_cast<uInt>(rest.size()))));
  return std::string(check) + " " + rest + "\n";
}

// What follows the header of the journal at `path`.
std::string RecordsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t records = text.find("\nrecords\n");
  return records == std::string::npos ? "?" : text.substr(records + 9);
}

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

// A digest of `algorithm` whose bytes are `seed`, `seed` + 1, ...
Digest DigestOf(HashAlgorithm algorithm, std::uint8_t seed) {
  Digest digest;
  digest.algorithm = algorithm;
  for (std::size_t i = 0; i < digest.bytes.size(); ++i) digest.bytes[i] = static_cast<std::uint8_t>(seed + i);
  return digest;
}

std::string HexOf(const Digest& digest) {
  std::string hex;
  char pair[3];
  for (const std::uint8_t byte : digest.Value()) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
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

// A journal of a run with a hash is never taken up by a run of another
// hash or of none, nor one without a hash (an older pelorin-scan's
// included) by a run that takes one: a file is never folded in without the
// hash the run needs. Each is refused, naming what the interrupted run
// took, and its journal stays; a list of sums beside a manifest is the
// run's too.
TEST_F(Journals, AResumeOfAnotherHashOrListOfSumsIsRefused) {
  RunIdentity sha256 = run_;
  sha256.hash = HashAlgorithm::kSha256;
  sha256.sums = "/home/me/SHA256SUMS";
  RunIdentity blake3 = sha256;
  blake3.hash = HashAlgorithm::kBlake3;
  RunIdentity none = sha256;
  none.hash = HashAlgorithm::kNone;
  none.sums.clear();
  RunIdentity otherSums = sha256;
  otherSums.sums = "/home/me/other";
  RunIdentity noSums = sha256;
  noSums.sums.clear();
  const struct {
    const char* what;
    const RunIdentity& kept;
    const RunIdentity& resumed;
    const char* said;
  } cases[] = {
      {"sha256, resumed with none", sha256, none, "the interrupted run took a sha256 hash of each file;"},
      {"blake3, resumed with sha256", blake3, sha256, "the interrupted run took a blake3 hash of each file;"},
      {"none, resumed with sha256", none, sha256, "the interrupted run took no hash of the files;"},
      {"another list of sums", sha256, otherSums, "the interrupted run wrote the list of sums /home/me/SHA256SUMS;"},
      {"no list of sums", noSums, sha256, "the interrupted run wrote no list of sums;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each is the same run's journal: refused, never started over unseen.
    ASSERT_EQ(c.kept.FileName(), c.resumed.FileName());
    {
      RunJournal journal;
      ASSERT_TRUE(std::holds_alternative<RunJournal::Began>(Begin(journal, c.kept, false)));
      journal.Record("a", 1, 2, V(3), DigestOf(c.kept.hash, 4));
      ASSERT_TRUE(journal.KeepAll());
    }
    RunJournal refused;
    const auto began = Begin(refused, c.resumed, true);
    ASSERT_TRUE(std::holds_alternative<std::string>(began));
    EXPECT_NE(std::get<std::string>(began).find(c.said), std::string::npos) << std::get<std::string>(began);
    RunJournal again;
    ASSERT_EQ(std::get<RunJournal::Began>(Begin(again, c.kept, true)), RunJournal::Began::kResumed);
    const std::optional<KnownFile> known = again.Known("a", 1, V(3));
    ASSERT_TRUE(known.has_value());
    EXPECT_EQ(known->digest, DigestOf(c.kept.hash, 4));
  }
  // A run without a hash writes the header it always did: older journals
  // still resume it.
  EXPECT_EQ(none.Header(), run_.Header());
  EXPECT_EQ(none.FileName(), run_.FileName());
}

TEST_F(Journals, AResumeOfAnotherRunIsRefusedWithWhatThatRunWas) {
  {
    RunJournal journal;
    run_.exclusions = {"*.tmp"};
    ASSERT_TRUE(std::holds_alternative<RunJournal::Began>(Begin(journal, run_, false)));
    journal.Record("a", 1, 2, V(3));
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
  EXPECT_EQ(CrcKnown(resumed, "a", 1, V(3)), 2u);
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

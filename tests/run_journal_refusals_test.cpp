// The resumes a run's journal refuses: of another hash, list of sums or
// run, each named with what the interrupted run was.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "journal_fixture.h"
#include "run_journal.h"

namespace pelorin {
namespace {

using namespace test;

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
}  // namespace
}  // namespace pelorin

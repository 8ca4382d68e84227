// Whether the verify window offers Retomar: a journal begun as
// pelorin-scan --check or --manifest begins its own is found for the job
// the window's fields name, and only for that job; one of another run
// that only the list's contents tell apart is refused once resumed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "expected_list.h"
#include "manifest_reader.h"
#include "resume_probe.h"
#include "run_identity.h"
#include "run_journal.h"
#include "temp_tree.h"
#include "verify_session.h"

namespace pelorin {
namespace {

// Journals in a directory of the test's own.
class ResumeProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_STATE_HOME", state_.Root().c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_STATE_HOME"); }

  // A check's journal begun as the terminal tool begins it: the list read,
  // and the run named by it.
  static void BeginCheck(RunJournal& journal, const std::string& list, const std::string& target) {
    const std::variant<Manifest, std::string> read = ReadExpectedList(list);
    ASSERT_TRUE(std::holds_alternative<Manifest>(read));
    const auto began =
        BeginRunJournal(journal, CheckRun(JournalRoot(target, 0), list, std::get<Manifest>(read), {}), false);
    ASSERT_TRUE(std::holds_alternative<RunJournal::Began>(began));
    ASSERT_TRUE(journal.Kept());
  }

  test::TempTree state_;
  test::TempTree tree_;
};

ResumeQuestion CheckQuestion(std::string list, std::string target) {
  ResumeQuestion question;
  question.list = std::move(list);
  question.target = std::move(target);
  return question;
}

TEST_F(ResumeProbeTest, ACheckIsFoundByItsFolderAndItsListAsItWas) {
  tree_.File("a.txt", "alpha\n");
  tree_.Dir("copy");
  const std::string list = tree_.Path("a.sfv").string();
  tree_.File("a.sfv", "a.txt 3B1A4B0C\n");
  const std::string folder = tree_.Root().string();
  EXPECT_FALSE(Interrupted(CheckQuestion(list, folder)));  // no journal yet
  RunJournal journal;
  BeginCheck(journal, list, folder);
  journal.Record("a.txt", 6, 0x3B1A4B0C, FileVersion{});
  ASSERT_TRUE(journal.KeepAll());
  EXPECT_TRUE(Interrupted(CheckQuestion(list, folder)));
  // The folder named another way is the same run.
  EXPECT_TRUE(Interrupted(CheckQuestion(list, folder + "/./")));
  EXPECT_FALSE(Interrupted(CheckQuestion(list, tree_.Path("copy").string())));
  EXPECT_FALSE(Interrupted(CheckQuestion("", folder)));
  // The list replaced since, of another size or only another time: another run.
  tree_.File("a.sfv", "a.txt 3B1A4B0D\n");
  struct stat seen {};
  ASSERT_EQ(::stat(list.c_str(), &seen), 0);
  const timespec earlier[2] = {seen.st_atim, {seen.st_mtim.tv_sec - 100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, list.c_str(), earlier, 0), 0);
  EXPECT_FALSE(Interrupted(CheckQuestion(list, folder)));
  // A run to its end leaves nothing to resume.
  RunJournal again;
  BeginCheck(again, list, folder);
  EXPECT_TRUE(Interrupted(CheckQuestion(list, folder)));
  again.Remove();
  EXPECT_FALSE(Interrupted(CheckQuestion(list, folder)));
}

TEST_F(ResumeProbeTest, AManifestIsFoundByItsFolderDestinationHashAndPatterns) {
  const std::string folder = tree_.Root().string();
  const std::string output = tree_.Path("m.pelorin").string();
  RunJournal journal;
  // As pelorin-scan --manifest M --hash sha256 --exclude '*.tmp' begins it.
  const auto began = BeginRunJournal(
      journal, ListRun(JournalRoot(folder, 0), output, {}, false, HashAlgorithm::kSha256, {"*.tmp"}), false);
  ASSERT_TRUE(std::holds_alternative<RunJournal::Began>(began));
  ASSERT_TRUE(journal.KeepAll());
  struct Case {
    std::string output;
    HashAlgorithm hash;
    std::vector<std::string> patterns;
    bool found;
  };
  const std::vector<Case> cases = {
      {output, HashAlgorithm::kSha256, {"*.tmp"}, true},
      // Blank lines and comments are no patterns, as --exclude-from reads them.
      {output, HashAlgorithm::kSha256, {"# left out", "*.tmp", ""}, true},
      {output, HashAlgorithm::kBlake3, {"*.tmp"}, false},
      {output, HashAlgorithm::kNone, {"*.tmp"}, false},
      {output, HashAlgorithm::kSha256, {}, false},
      {output, HashAlgorithm::kSha256, {"*.tmp", "/cache/"}, false},
      {output, HashAlgorithm::kSha256, {"!/"}, false},  // a wrong pattern resumes nothing
      {tree_.Path("other.pelorin").string(), HashAlgorithm::kSha256, {"*.tmp"}, false},
  };
  for (const Case& each : cases) {
    ResumeQuestion question;
    question.manifest = true;
    question.order.folder = folder;
    question.order.output = each.output;
    question.order.hash = each.hash;
    question.order.exclusions = each.patterns;
    EXPECT_EQ(Interrupted(question), each.found) << each.output << " " << each.patterns.size();
  }
  // A check of the same folder is another run.
  EXPECT_FALSE(Interrupted(CheckQuestion(output, folder)));
}

// Waits for a job's or probe's word, told on its thread.
class Told {
 public:
  std::function<void()> Callback() {
    return [this] {
      const std::lock_guard lock(mutex_);
      told_ = true;
      changed_.notify_all();
    };
  }
  bool Wait() {
    std::unique_lock lock(mutex_);
    const bool came = changed_.wait_for(lock, std::chrono::seconds(20), [this] { return told_; });
    told_ = false;
    return came;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool told_ = false;
};

// A journal whose list and folder are the job's, but of another run (the
// list's files read in name order, as the list does not say): offered, as
// the list is not read to tell, and refused once it is, with the reason.
TEST_F(ResumeProbeTest, ARunThatIsAnotherIsRefusedWhenResumedAndSaysWhy) {
  tree_.File("a.txt", "alpha\n");
  tree_.File("a.sfv", "a.txt 3B1A4B0C\n");
  const std::string list = tree_.Path("a.sfv").string();
  const std::string folder = tree_.Root().string();
  Manifest byName;
  byName.byName = true;
  RunJournal journal;
  ASSERT_TRUE(std::holds_alternative<RunJournal::Began>(
      BeginRunJournal(journal, CheckRun(JournalRoot(folder, 0), list, byName, {}), false)));
  ASSERT_TRUE(journal.KeepAll());
  VerifySession session;
  Told told;
  session.AskResumable(CheckQuestion(list, folder), told.Callback());
  ASSERT_TRUE(told.Wait());
  ASSERT_TRUE(session.ResumableKnown());
  ASSERT_TRUE(session.CanResume(CheckQuestion(list, folder)));
  EXPECT_FALSE(session.CanResume(CheckQuestion(list, folder + "/other")));
  ASSERT_TRUE(session.Resume(CheckQuestion(list, folder), told.Callback()));
  ASSERT_TRUE(told.Wait());
  ASSERT_TRUE(session.Finish());
  EXPECT_EQ(session.Current(), VerifySession::State::kFailed);
  EXPECT_EQ(session.Outcome()->failure, CheckOutcome::Failure::kResume);
  EXPECT_TRUE(
      session.StatusText().starts_with("Não foi possível retomar (cannot resume: the interrupted run read in "
                                       "name order"))
      << session.StatusText();
  // Started over, it reads the folder whole.
  ASSERT_TRUE(session.Start(list, folder, told.Callback()));
  ASSERT_TRUE(told.Wait());
  ASSERT_TRUE(session.Finish());
  EXPECT_EQ(session.Current(), VerifySession::State::kDone);
  EXPECT_EQ(session.Outcome()->filesKept, 0U);
}

}  // namespace
}  // namespace pelorin

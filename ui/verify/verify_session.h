#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "check_job.h"
#include "check_rows.h"
#include "compare_job.h"
#include "manifest_job.h"
#include "report_job.h"
#include "result_table.h"
#include "resume_probe.h"

namespace pelorin {

// What the verify window does on each command, whatever its toolkit: the
// job it runs, what it says of it, and the rows it shows. Called on the
// window's thread only; nothing here waits on a drive.
class VerifySession {
 public:
  enum class State : unsigned char { kIdle, kRunning, kDone, kStopped, kFailed };
  // The job last started: a check against a list, a manifest made, or
  // two folders compared.
  enum class Task : unsigned char { kCheck, kManifest, kCompare };
  // How the last export of the rows went.
  enum class Export : unsigned char { kNone, kWriting, kWritten, kFailed };

  [[nodiscard]] State Current() const noexcept { return state_; }
  [[nodiscard]] Task Job() const noexcept { return task_; }
  [[nodiscard]] bool CanStart(const std::string& list) const noexcept {
    return state_ != State::kRunning && !list.empty();
  }
  [[nodiscard]] bool CanMake(const std::string& folder, const std::string& output) const noexcept {
    return state_ != State::kRunning && !folder.empty() && !output.empty();
  }
  [[nodiscard]] bool CanCompare(const std::string& first, const std::string& second) const noexcept {
    return state_ != State::kRunning && !first.empty() && !second.empty();
  }
  // A job or an export is under way.
  [[nodiscard]] bool CanStop() const noexcept { return state_ == State::kRunning || export_ == Export::kWriting; }
  // Checks `target` against `list`. `finished` is called on the job's
  // thread once it ends: the view posts it to its own, which then calls
  // Finish. False, with the failure said, where the check cannot start.
  // With `everyFile`, the rows are every file's, matches too: a row and
  // its path take some 400 bytes, so a million files' 0.4 GB, and only
  // when asked.
  bool Start(const std::string& list, const std::string& target, std::function<void()> finished, bool everyFile = false,
             bool resume = false);
  // Writes a manifest as `order` says, told as Start tells.
  bool StartManifest(ManifestOrder order, std::function<void()> finished);
  // Whether the job `question` names was interrupted (stopped, or the
  // program killed) and can be resumed: asked on a thread of its own, as
  // the list and the journal may lie on a drive that hangs. `told` is
  // called there once it is known, and the view then calls ResumableKnown
  // on its own. A question replaces the one before.
  void AskResumable(ResumeQuestion question, std::function<void()> told);
  // The answer came: false where it was no longer the window's.
  bool ResumableKnown();
  // Whether Retomar may go on with the job `question` names now.
  [[nodiscard]] bool CanResume(const ResumeQuestion& question) const;
  // Goes on with the interrupted run of the job named, as pelorin-scan
  // --resume does: what it read, unchanged since, is not read again. Told
  // as Start tells.
  bool Resume(const ResumeQuestion& question, std::function<void()> finished, bool everyFile = false);
  // Compares the folder `first` with `second`, reading both at once, told
  // as Start tells: `first` stands for the list.
  bool StartCompare(const std::string& first, const std::string& second, std::function<void()> finished);
  // Whether the files of `selected` rows can be checked again: a check has
  // ended with them shown.
  [[nodiscard]] bool CanCheckAgain(std::size_t selected) const noexcept {
    return state_ == State::kDone && task_ == Task::kCheck && outcome_ && selected > 0;
  }
  // Checks the files of the rows at `places` (of the order shown) again,
  // against the same list, reading nothing else, on the job's thread as
  // any check: once Finish takes its outcome, their rows are replaced by
  // what it found (a file repaired since is a match and leaves the problem
  // rows) and the counts follow. Stopped or failed, the rows stay as they
  // were. Told as Start tells.
  bool CheckAgain(const std::vector<std::size_t>& places, std::function<void()> finished);
  // Ends the job, and any export, at once as far as the window goes: their
  // threads may still be held up by the drive, and are left to end by
  // themselves.
  void Stop();
  // The job told it ended: its outcome is taken. False where it was no
  // longer the window's (stopped first).
  bool Finish();
  // The progress line while running, the outcome's after.
  [[nodiscard]] std::string StatusText() const;
  // The summary of the finished check: one count per verdict.
  [[nodiscard]] std::string SummaryLine() const;
  [[nodiscard]] const std::vector<CheckRow>& Rows() const noexcept { return *rows_; }
  [[nodiscard]] const std::optional<CheckOutcome>& Outcome() const noexcept { return outcome_; }
  [[nodiscard]] const std::optional<ManifestOutcome>& Made() const noexcept { return made_; }
  // Every row the finished check or compare kept, in its order and
  // whatever the filter, written to `path` as pelorin-scan --report writes
  // them (see CsvReport), on a thread of its own: `finished` is called
  // there once it ends, and the view then calls FinishExport on its own.
  // False where there is nothing to export, an export is under way, or no
  // thread could be had.
  bool StartExport(const std::string& path, std::function<void()> finished);
  [[nodiscard]] bool CanExport() const noexcept {
    return state_ == State::kDone && task_ != Task::kManifest && export_ != Export::kWriting;
  }
  // The export told it ended: false where it was no longer the window's.
  bool FinishExport();
  [[nodiscard]] Export Exported() const noexcept { return export_; }
  // What the export is doing or did, in the window's words; empty where
  // none was asked since the last job began.
  [[nodiscard]] std::string ExportText() const;
  [[nodiscard]] RowOrder& Order() noexcept { return order_; }
  void SetFilter(RowOrder::Filter filter);
  [[nodiscard]] const RowOrder::Filter& Filter() const noexcept { return filter_; }

 private:
  void Begin(Task task);
  // The job just begun is running, or, where no thread could be had for
  // it, has failed for want of one: said as memory run out.
  bool Started(bool started);
  // The check's or compare's outcome taken as the window's.
  void Take(CheckOutcome outcome);
  // A check of some rows again ended: its rows take theirs.
  void TakeAgain(CheckOutcome outcome);

  // The last check asked, to check its rows again.
  struct Asked {
    std::string list;
    std::string target;
    bool everyFile = false;
  };
  Asked asked_;
  // The rows being checked again (indices into rows_), while it runs.
  std::optional<std::vector<std::size_t>> again_;
  std::string againText_;  // how the last check of some rows again went

  State state_ = State::kIdle;
  Task task_ = Task::kCheck;
  std::unique_ptr<CheckJob> job_;
  std::unique_ptr<ManifestJob> manifestJob_;
  std::unique_ptr<CompareJob> compareJob_;
  std::unique_ptr<ReportJob> reportJob_;
  std::unique_ptr<ResumeProbe> probe_;
  std::optional<ResumeQuestion> resumable_;  // the job last found interrupted
  Export export_ = Export::kNone;
  std::string exportPath_;
  std::size_t exportRows_ = 0;
  int exportError_ = 0;
  std::optional<ManifestOutcome> made_;
  std::chrono::steady_clock::time_point start_;
  double seconds_ = 0;  // of the last check, once ended
  std::optional<CheckOutcome> outcome_;
  // Shared with an export that may outlast them in the window.
  std::shared_ptr<std::vector<CheckRow>> rows_ = std::make_shared<std::vector<CheckRow>>();
  RowOrder order_;
  RowOrder::Filter filter_;
};

// Why a check failed, in the window's words.
[[nodiscard]] std::string FailureText(const CheckOutcome& outcome);
// How a manifest job ended, in the window's words.
[[nodiscard]] std::string ManifestText(const ManifestOutcome& outcome);

}  // namespace pelorin

#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "check_job.h"
#include "check_rows.h"
#include "manifest_job.h"
#include "result_table.h"

namespace pelorin {

// What the verify window does on each command, whatever its toolkit: the
// job it runs, what it says of it, and the rows it shows. Called on the
// window's thread only; nothing here waits on a drive.
class VerifySession {
 public:
  enum class State : unsigned char { kIdle, kRunning, kDone, kStopped, kFailed };
  // The job last started: a check against a list, or a manifest made.
  enum class Task : unsigned char { kCheck, kManifest };

  [[nodiscard]] State Current() const noexcept { return state_; }
  [[nodiscard]] Task Job() const noexcept { return task_; }
  [[nodiscard]] bool CanStart(const std::string& list) const noexcept {
    return state_ != State::kRunning && !list.empty();
  }
  [[nodiscard]] bool CanMake(const std::string& folder, const std::string& output) const noexcept {
    return state_ != State::kRunning && !folder.empty() && !output.empty();
  }
  [[nodiscard]] bool CanStop() const noexcept { return state_ == State::kRunning; }
  // Checks `target` against `list`. `finished` is called on the job's
  // thread once it ends: the view posts it to its own, which then calls
  // Finish. False, with the failure said, where the check cannot start.
  // With `everyFile`, the rows are every file's, matches too: a row and
  // its path take some 400 bytes, so a million files' 0.4 GB, and only
  // when asked.
  bool Start(const std::string& list, const std::string& target, std::function<void()> finished,
             bool everyFile = false);
  // Writes a manifest as `order` says, told as Start tells.
  bool StartManifest(ManifestOrder order, std::function<void()> finished);
  // Ends the job at once as far as the window goes: its thread may still be
  // held up by the drive, and is left to end by itself.
  void Stop();
  // The job told it ended: its outcome is taken. False where it was no
  // longer the window's (stopped first).
  bool Finish();
  // The progress line while running, the outcome's after.
  [[nodiscard]] std::string StatusText() const;
  // The summary of the finished check: one count per verdict.
  [[nodiscard]] std::string SummaryLine() const;
  [[nodiscard]] const std::vector<CheckRow>& Rows() const noexcept { return rows_; }
  [[nodiscard]] const std::optional<CheckOutcome>& Outcome() const noexcept { return outcome_; }
  [[nodiscard]] const std::optional<ManifestOutcome>& Made() const noexcept { return made_; }
  // Every row the finished check kept, in its order and whatever the
  // filter, written to `path` as pelorin-scan --check --report writes them
  // (see CsvReport); false, with errno, where it could not be.
  bool ExportCsv(const std::string& path) const;
  [[nodiscard]] RowOrder& Order() noexcept { return order_; }
  void SetFilter(RowOrder::Filter filter);
  [[nodiscard]] const RowOrder::Filter& Filter() const noexcept { return filter_; }

 private:
  void Begin(Task task);

  State state_ = State::kIdle;
  Task task_ = Task::kCheck;
  std::unique_ptr<CheckJob> job_;
  std::unique_ptr<ManifestJob> manifestJob_;
  std::optional<ManifestOutcome> made_;
  std::chrono::steady_clock::time_point start_;
  double seconds_ = 0;  // of the last check, once ended
  std::optional<CheckOutcome> outcome_;
  std::vector<CheckRow> rows_;
  RowOrder order_;
  RowOrder::Filter filter_;
};

// Why a check failed, in the window's words.
[[nodiscard]] std::string FailureText(const CheckOutcome& outcome);
// How a manifest job ended, in the window's words.
[[nodiscard]] std::string ManifestText(const ManifestOutcome& outcome);

}  // namespace pelorin

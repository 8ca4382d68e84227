#include "report_job.h"

#include <atomic>
#include <cerrno>
#include <utility>

#include "csv_report.h"
#include "detached_thread.h"
#include "job_end.h"

namespace pelorin {

// What the job's thread and its owner share, held by the thread for as
// long as the drive keeps it.
struct ReportJob::State {
  std::shared_ptr<const std::vector<CheckRow>> rows;
  std::string path;
  std::atomic<bool> stop{false};
  JobEnd<ReportOutcome> end;

  void Run() noexcept;
  [[nodiscard]] ReportOutcome Write();
};

ReportOutcome ReportJob::State::Write() {
  CsvReport csv;
  if (!csv.Open(path)) return {false, errno};
  for (const CheckRow& row : *rows) {
    if (stop.load(std::memory_order_relaxed)) {
      csv.Discard();
      return {false, ECANCELED};
    }
    csv.Add(row);
  }
  if (!csv.Finish()) return {false, errno};
  return {true, 0};
}

void ReportJob::State::Run() noexcept {
  const ReportOutcome outcome = Write();
  rows.reset();  // a million rows are not kept for a drive that hangs
  end.End(outcome);
}

ReportJob::ReportJob() : state_(std::make_shared<State>()) {}

ReportJob::~ReportJob() {
  Forget();
  Stop();
}

bool ReportJob::Start(std::shared_ptr<const std::vector<CheckRow>> rows, std::string path,
                      std::function<void()> finished) {
  state_->rows = std::move(rows);
  state_->path = std::move(path);
  state_->end.TellWith(std::move(finished));
  return StartDetached([state = state_] { state->Run(); });
}

void ReportJob::Stop() noexcept { state_->stop.store(true, std::memory_order_relaxed); }

void ReportJob::Forget() noexcept { state_->end.Forget(); }

bool ReportJob::Finished() const noexcept { return state_->end.Finished(); }

std::optional<ReportOutcome> ReportJob::TakeOutcome() { return state_->end.Take(); }

}  // namespace pelorin

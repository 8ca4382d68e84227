#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "check_rows.h"

namespace pelorin {

// How a report's writing ended: put in place whole, or else the errno of
// what failed (ECANCELED where it was stopped), with nothing left.
struct ReportOutcome {
  bool written = false;
  int error = 0;
};

// Writes a check's rows to a CSV report (see CsvReport) on a thread of its
// own that nothing waits for: a destination on a drive that stops
// answering holds up only it, never the window that asked. The rows are
// shared, so the window may start another job, or go, while they are
// written.
class ReportJob {
 public:
  ReportJob();
  ~ReportJob();
  ReportJob(const ReportJob&) = delete;
  ReportJob& operator=(const ReportJob&) = delete;

  // Starts writing `rows` to `path`. `finished` is called once, on the
  // job's thread, unless Forget came first. False where no thread could be
  // had.
  bool Start(std::shared_ptr<const std::vector<CheckRow>> rows, std::string path, std::function<void()> finished);
  // Asks the writing to end, leaving nothing behind; it may still be held
  // up by the drive.
  void Stop() noexcept;
  // Nothing more is told: `finished` is never called after this returns.
  void Forget() noexcept;
  [[nodiscard]] bool Finished() const noexcept;
  // The outcome, once finished; taken once.
  [[nodiscard]] std::optional<ReportOutcome> TakeOutcome();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace pelorin

/*
 * Compares two folders on a detached thread and reports in the same CheckOutcome a check uses.
 * Start fills a State shared with the thread; Compare opens both roots, has CompareTrees read them
 * into one TreeMerge, and takes differences, rows and counts from that merge. The owner polls
 * progress and the current folder meanwhile, and collects the outcome through end.
 */
#include "compare_job.h"

#include <cerrno>
#include <mutex>
#include <new>
#include <stop_token>
#include <utility>

#include "detached_thread.h"
#include "directory_root.h"
#include "escape_name.h"
#include "job_end.h"
#include "tree_compare.h"

namespace pelorin {

// Held by both the job object and the thread, so it lives until the later of the two lets go. The
// two paths are written before the thread starts and not changed after.
struct CompareJob::State {
  std::string first;
  std::string second;
  std::stop_source stop;
  CompareProgress progress;
  JobEnd<CheckOutcome> end;

  void Run() noexcept;
  [[nodiscard]] CheckOutcome Compare();
};

CheckOutcome CompareJob::State::Compare() {
  CheckOutcome told;
  // Neither side has a default, unlike a check's bag, so both folders must be named.
  if (first.empty() || second.empty()) return FailedCheck(CheckOutcome::Failure::kNoTarget, {}, 0);
  ScanRequest a;
  ScanRequest b;
  a.root = DirectoryRoot(first).OpenRoot('C');
  // A root that does not open is told by its bare path, which already shows which side it is; only
  // paths inside the trees get a number in front.
  if (!a.root) return FailedCheck(CheckOutcome::Failure::kTarget, first, errno);
  b.root = DirectoryRoot(second).OpenRoot('D');
  if (!b.root) return FailedCheck(CheckOutcome::Failure::kTarget, second, errno);
  TreeMerge merge;
  const TreeScans scans = CompareTrees(std::move(a), std::move(b), progress.first, progress.second, stop.get_token(),
                                       merge, nullptr, &progress.counts);
  // A side that could not be read whole leaves nothing to compare: said
  // before a stop, which the other side's failure also asks.
  if (scans.first.outcome == ScanResult::Outcome::kFailed)
    return FailedCheck(CheckOutcome::Failure::kScan, "1: " + scans.first.errorPath, scans.first.errorCode);
  if (scans.second.outcome == ScanResult::Outcome::kFailed)
    return FailedCheck(CheckOutcome::Failure::kScan, "2: " + scans.second.errorPath, scans.second.errorCode);
  // A stop asked for after both scans came to their end still counts, and the merged result is
  // then dropped.
  if (stop.stop_requested() || scans.first.outcome == ScanResult::Outcome::kStopped ||
      scans.second.outcome == ScanResult::Outcome::kStopped) {
    told.ended = CheckOutcome::Ended::kStopped;
    return told;
  }
  // Looked at before Finish and Table, since a check that ran out of memory would give an
  // incomplete result.
  if (merge.Check().Failed()) return FailedCheck(CheckOutcome::Failure::kMemory, {}, ENOMEM);
  told.differences = merge.Finish();
  CheckTable table = merge.Table();
  told.rows = std::move(table.rows);
  told.counts = table.counts;
  told.ended = CheckOutcome::Ended::kDone;
  return told;
}

// End is called with an outcome whether Compare returns or runs out of memory.
void CompareJob::State::Run() noexcept {
  try {
    end.End(Compare());
  } catch (const std::bad_alloc&) {
    end.End(FailedCheck(CheckOutcome::Failure::kMemory, {}, ENOMEM));
  }
}

CompareJob::CompareJob() : state_(std::make_shared<State>()) {}

// Silences `finished` before asking for the stop, then returns without waiting for the thread.
CompareJob::~CompareJob() {
  Forget();
  Stop();
}

// The thread gets its own copy of the shared_ptr, taken after all fields are set, and never
// touches the CompareJob itself.
bool CompareJob::Start(std::string first, std::string second, std::function<void()> finished) {
  state_->first = std::move(first);
  state_->second = std::move(second);
  state_->end.TellWith(std::move(finished));
  return StartDetached([state = state_] { state->Run(); });
}

void CompareJob::Stop() noexcept { state_->stop.request_stop(); }

void CompareJob::Forget() noexcept { state_->end.Forget(); }

const CompareProgress& CompareJob::Progress() const noexcept { return state_->progress; }

// The lock covers only the copy of the pointer; the path is put together outside it, from a node
// the copy keeps alive.
std::string CompareJob::CurrentFolder() const {
  std::shared_ptr<const NameNode> folder;
  {
    const std::lock_guard lock(state_->progress.counts.folderLock);
    folder = state_->progress.counts.folder;
  }
  if (!folder) return {};
  return EscapeName(PathOf(folder.get(), {}, '/'));
}

bool CompareJob::Finished() const noexcept { return state_->end.Finished(); }

std::optional<CheckOutcome> CompareJob::TakeOutcome() { return state_->end.Take(); }

}  // namespace pelorin

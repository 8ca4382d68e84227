/*
 * Runs one check of a folder against a list on a detached thread and hands the result back as a
 * CheckOutcome. The job object and the thread share a State: the owner fills it in before the
 * thread starts, and afterwards they meet through the stop source, the atomics in progress, the
 * folder under its lock, and end. On the thread, Check reads the list, scans the target through a
 * chain of record receivers, then turns the ManifestCheck into differences, rows and counts. A run
 * over chosen files takes the same path with a smaller list and no journal.
 */
#include "check_job.h"

#include <cerrno>
#include <mutex>
#include <new>
#include <stop_token>
#include <string_view>
#include <utility>
#include <variant>

#include "counted_records.h"
#include "detached_thread.h"
#include "directory_root.h"
#include "escape_name.h"
#include "exclusions.h"
#include "expected_list.h"
#include "file_identity.h"
#include "job_end.h"
#include "journaled_scan.h"
#include "recheck.h"
#include "run_identity.h"
#include "scan.h"

namespace pelorin {

// Must come before the request is handed to the scan. A list that cannot be identified is simply
// not skipped, and the check goes on.
void PrepareCheck(const Manifest& expected, const std::string& listFile, ManifestCheck& check, ScanRequest& request) {
  if (const std::optional<FileIdentity> own = IdentifyPath(listFile)) check.SkipOwnFile(*own);
  request.order = expected.byName ? ListingOrder::kName : ListingOrder::kListing;
  request.hash = expected.hash;
}

// What the job's thread and its owner share: the thread holds it as long
// as it runs, however long the drive keeps it.
struct CheckJob::State {
  // The plain fields down to `only` have no lock: Start and StartAgain write them before the
  // thread exists, and from then on the thread alone uses them. An empty `only` means a check of
  // the whole list.
  std::string list;
  std::string target;
  bool everyFile = false;
  bool resume = false;
  std::vector<std::string> only;  // checked again, these files alone
  std::stop_source stop;
  CheckProgress progress;
  mutable std::mutex folderLock;
  std::shared_ptr<const NameNode> folder;  // under folderLock
  JobEnd<CheckOutcome> end;

  void Run() noexcept;
  [[nodiscard]] CheckOutcome Check();
};

// Builds a fresh outcome, so a failure carries no rows or differences, and its filesKept and
// bytesKept are 0 even where a resumed run had kept some.
CheckOutcome FailedCheck(CheckOutcome::Failure failure, std::string detail, int error) {
  CheckOutcome told;
  told.ended = CheckOutcome::Ended::kFailed;
  told.failure = failure;
  told.detail = std::move(detail);
  told.error = error;
  return told;
}

CheckOutcome CheckJob::State::Check() {
  CheckOutcome told;
  // A directory is a bag, checked where it stands unless a folder is named.
  std::optional<Bag> bag;
  std::optional<Manifest> listed;
  int kindError = 0;
  // Whatever is not found to be a directory is read as a list file, so a path that leads nowhere
  // ends as kList with the reader's own message.
  if (KindOfPath(list, kindError) == PathKind::kDirectory) {
    std::variant<Bag, std::string> read = ReadBag(list, HashAlgorithm::kNone);
    if (auto* wrong = std::get_if<std::string>(&read)) return FailedCheck(CheckOutcome::Failure::kList, *wrong, 0);
    bag = std::move(std::get<Bag>(read));
    // Only a bag can supply its own folder; for a list file an empty target stays empty and ends
    // below as kNoTarget.
    if (target.empty()) target = list;
  } else {
    std::variant<Manifest, std::string> read = ReadExpectedList(list);
    if (auto* wrong = std::get_if<std::string>(&read)) return FailedCheck(CheckOutcome::Failure::kList, *wrong, 0);
    listed = std::move(std::get<Manifest>(read));
  }
  // Exactly one of `bag` and `listed` is set here. `whole` and `expected` are references into
  // these locals, which therefore must not be moved from or reset further down.
  const Manifest& whole = bag ? bag->manifest : *listed;
  // Checked again, some of its files alone: against the list of those.
  std::optional<Manifest> some;
  if (!only.empty()) some = SubsetOf(whole, only);
  const Manifest& expected = some ? *some : whole;
  if (target.empty()) return FailedCheck(CheckOutcome::Failure::kNoTarget, {}, 0);
  std::uint64_t bytes = 0;
  for (const Manifest::Entry& entry : expected.entries) bytes += entry.size;
  progress.listedFiles.store(expected.entries.size(), std::memory_order_relaxed);
  // Entries of 10 and 20 bytes give 30; a list without sizes gives 0, which tells a poller that
  // the total is not known.
  progress.listedBytes.store(expected.sized ? bytes : 0, std::memory_order_relaxed);
  // Stored last, with release: a poller that loads true with acquire also sees the two totals
  // stored just above.
  progress.listRead.store(true, std::memory_order_release);
  // The list's own patterns leave out of the tree what they left out of it.
  const auto patterns = ExclusionsOf(expected.exclusions);
  if (const auto* wrong = std::get_if<std::string>(&patterns))
    return FailedCheck(CheckOutcome::Failure::kList, *wrong, 0);

  ScanRequest request;
  request.root = DirectoryRoot(target).OpenRoot('C');
  if (!request.root) return FailedCheck(CheckOutcome::Failure::kTarget, target, errno);
  const auto& exclusions = std::get<std::shared_ptr<const Exclusions>>(patterns);
  // With no patterns the request's exclusions stay unset. When chosen files are checked again, the
  // filter set next replaces these patterns in the request, while `exclusions` itself is still
  // needed for KeepChosen.
  if (exclusions && !exclusions->Empty()) request.exclusions = exclusions;
  // Only those files are read, and the directories that lead to them.
  if (!only.empty()) request.exclusions = OnlyThese(only);
  ManifestCheck check(expected);
  PrepareCheck(expected, list, check, request);
  // Sits between the journal and the check, so that files are counted and the current folder noted
  // on their way to `check`. It writes to this State's own members, which CurrentFolder and
  // Progress read.
  CountedRecords counted(check, progress.files, folderLock, folder);
  // Kept as the terminal tool keeps its check's: either resumes the other's.
  JournaledScan journaled(counted);
  // A few files checked again are not such a run: none is kept.
  const std::vector<std::string> given = exclusions ? exclusions->Given() : std::vector<std::string>{};
  if (only.empty()) {
    // Begin comes before Run and End after it. What the run is known by includes the target, the
    // list and the patterns given; a refusal comes back as text and ends the job before anything
    // is scanned.
    if (const auto refused = journaled.Begin(CheckRun(JournalRoot(target, 0), list, expected, given), resume))
      return FailedCheck(CheckOutcome::Failure::kResume, *refused, 0);
  }
  const ScanResult result = journaled.Run(std::move(request), progress.scan, stop.get_token());
  told.filesKept = journaled.FilesKept();
  told.bytesKept = journaled.BytesKept();
  // A run stopped, even as it ended, keeps what it read for a resume.
  const bool stopped = result.outcome == ScanResult::Outcome::kStopped || stop.stop_requested();
  journaled.End(stopped);
  // Tested before the scan's own failure: a scan that failed after a stop was asked for is told as
  // stopped, not as kScan.
  if (stopped) {
    told.ended = CheckOutcome::Ended::kStopped;
    return told;
  }
  // The CRC is there only for a scan that came to its end, and Finish below dereferences it, so
  // this test has to stay ahead of it.
  if (!result.crc) return FailedCheck(CheckOutcome::Failure::kScan, result.errorPath, result.errorCode);
  if (check.Failed()) return FailedCheck(CheckOutcome::Failure::kMemory, {}, ENOMEM);
  told.differences =
      check.Finish(*result.crc, static_cast<std::uint64_t>(progress.scan.byteCount.load(std::memory_order_relaxed)));
  // A bag is judged only on a check of all its files; a few of them say nothing about the rest.
  if (bag && only.empty()) told.bag = JudgeBag(*bag, told.differences);
  CheckTable table = check.Table(everyFile);
  // Gets the list's own patterns, not the filter built from `only`; the pointer may be null.
  if (!only.empty()) KeepChosen(table, only, exclusions.get());
  told.rows = std::move(table.rows);
  told.counts = table.counts;
  told.ended = CheckOutcome::Ended::kDone;
  return told;
}

// Running out of memory is turned into an outcome as well, so that the owner still hears of an
// end.
void CheckJob::State::Run() noexcept {
  try {
    end.End(Check());
  } catch (const std::bad_alloc&) {
    end.End(FailedCheck(CheckOutcome::Failure::kMemory, {}, ENOMEM));
  }
}

CheckJob::CheckJob() : state_(std::make_shared<State>()) {}

// Forget goes first, so that the stop cannot lead to a call of `finished` into an owner that is
// going away. The thread is not waited for; its own reference keeps the State alive until it is
// done.
CheckJob::~CheckJob() {
  Forget();
  Stop();
}

bool CheckJob::Start(std::string list, std::string target, std::function<void()> finished, bool everyFile,
                     bool resume) {
  state_->list = std::move(list);
  state_->everyFile = everyFile;
  state_->resume = resume;
  state_->target = std::move(target);
  state_->end.TellWith(std::move(finished));
  // The lambda copies the shared_ptr and does not capture `this`: the CheckJob may be destroyed
  // while the thread still runs. Every field must be set before this line.
  return StartDetached([state = state_] { state->Run(); });
}

bool CheckJob::StartAgain(std::string list, std::string target, std::vector<std::string> paths,
                          std::function<void()> finished, bool everyFile) {
  state_->only = std::move(paths);
  // Without this test an empty choice would run as a check of the whole list, since Check takes an
  // empty `only` to mean that.
  if (state_->only.empty()) return false;
  return Start(std::move(list), std::move(target), std::move(finished), everyFile);
}

// Only raises the flag whose token the scan was given; Check also looks at it once the scan has
// returned.
void CheckJob::Stop() noexcept { state_->stop.request_stop(); }

void CheckJob::Forget() noexcept { state_->end.Forget(); }

const CheckProgress& CheckJob::Progress() const noexcept { return state_->progress; }

// Copies the pointer under the lock and builds the text after letting it go, so a poll holds up
// the scan's threads only briefly. The copy keeps the node alive even if the scan moves on
// meanwhile.
std::string CheckJob::CurrentFolder() const {
  std::shared_ptr<const NameNode> folder;
  {
    const std::lock_guard lock(state_->folderLock);
    folder = state_->folder;
  }
  if (!folder) return {};
  return EscapeName(PathOf(folder.get(), {}, '/'));
}

bool CheckJob::Finished() const noexcept { return state_->end.Finished(); }

std::optional<CheckOutcome> CheckJob::TakeOutcome() { return state_->end.Take(); }

}  // namespace pelorin

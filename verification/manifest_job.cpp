/*
 * Carries out one manifest order on a detached thread and hands back a single outcome. Start puts
 * the order and callback into a State shared with that thread, where Make works through patterns,
 * root, output, journal and scan, and EndManifest decides whether the manifest is put in place.
 * The owner meanwhile polls progress and the current folder through the same State, which outlives
 * the job object if the thread is still running.
 */
#include "manifest_job.h"

#include <cerrno>
#include <mutex>
#include <new>
#include <stop_token>
#include <utility>
#include <variant>

#include "counted_records.h"
#include "detached_thread.h"
#include "directory_root.h"
#include "escape_name.h"
#include "exclusions.h"
#include "job_end.h"
#include "journaled_scan.h"
#include "manifest_reader.h"
#include "run_identity.h"
#include "scan.h"

namespace pelorin {

ManifestEnd EndManifest(ManifestWriter& writer, std::uint32_t crc, std::int64_t bytes) {
  // A file it cannot list as it must fails the whole: never listed without
  // its time or its hash.
  if (!writer.Untimed().empty() || !writer.Unhashed().empty()) {
    // Both names are read again after this, here and in Make, so Discard has to leave them intact.
    // Where both are set, the untimed file is the one reported.
    writer.Discard();
    return !writer.Untimed().empty() ? ManifestEnd::kUntimed : ManifestEnd::kUnhashed;
  }
  // The scan's CRC covers only what was read, so it is withheld along with the byte count.
  if (!writer.UnreadablePaths().empty())
    return writer.Finish(0, 0) ? ManifestEnd::kIncomplete : ManifestEnd::kUnwritten;
  return writer.Finish(crc, bytes) ? ManifestEnd::kWritten : ManifestEnd::kUnwritten;
}

struct ManifestJob::State {
  ManifestOrder order;
  std::stop_source stop;
  ManifestProgress progress;
  mutable std::mutex folderLock;
  // Shared ownership lets a reader keep the node after the scan has moved on.
  std::shared_ptr<const NameNode> folder;  // under folderLock
  JobEnd<ManifestOutcome> end;

  void Run() noexcept;
  [[nodiscard]] ManifestOutcome Make();
};

ManifestOutcome ManifestJob::State::Make() {
  ManifestOutcome told;
  // Moves `told` out, so call it only as the value returned. Counts set earlier, such as
  // filesKept, travel with the failure.
  const auto failed = [&told](ManifestOutcome::Failure failure, std::string detail, int error) {
    told.ended = ManifestOutcome::Ended::kFailed;
    told.failure = failure;
    told.detail = std::move(detail);
    told.error = error;
    return std::move(told);
  };
  // The patterns are taken as the manifest will keep them, for a check to
  // apply again.
  const auto patterns = ExclusionsOf(order.exclusions);
  // Checked before anything is opened, so a wrong pattern leaves the output path untouched.
  if (const auto* wrong = std::get_if<std::string>(&patterns))
    return failed(ManifestOutcome::Failure::kPattern, *wrong, 0);
  const auto& exclusions = std::get<std::shared_ptr<const Exclusions>>(patterns);
  ScanRequest request;
  request.order = order.byName ? ListingOrder::kName : ListingOrder::kListing;
  request.hash = order.hash;
  std::vector<std::string> given;
  if (exclusions && !exclusions->Empty()) {
    request.exclusions = exclusions;
    given = exclusions->Given();
  }
  request.root = DirectoryRoot(order.folder).OpenRoot('C');
  if (!request.root) return failed(ManifestOutcome::Failure::kTarget, order.folder, errno);
  ManifestWriter writer(order.hash);
  if (!writer.Open(order.output, order.version.c_str(), order.byName, given))
    return failed(ManifestOutcome::Failure::kOutput, order.output, errno);
  // Each is built over the one before, so this order of declaration also has them destroyed from
  // the outside in.
  CountedRecords counted(writer, progress.files, folderLock, folder);
  JournaledScan journaled(counted);
  if (const auto refused = journaled.Begin(
          ListRun(JournalRoot(order.folder, 0), order.output, {}, order.byName, order.hash, given), order.resume)) {
    writer.Discard();
    return failed(ManifestOutcome::Failure::kResume, *refused, 0);
  }
  const ScanResult result = journaled.Run(std::move(request), progress.scan, stop.get_token());
  told.filesKept = journaled.FilesKept();
  told.bytesKept = journaled.BytesKept();
  // The second test catches a stop that came after the scan had finished: even with a CRC in hand,
  // the manifest is dropped. Past this point a stop changes nothing.
  if (result.outcome == ScanResult::Outcome::kStopped || stop.stop_requested()) {
    writer.Discard();
    journaled.End(true);  // what was read, kept for a resume
    told.ended = ManifestOutcome::Ended::kStopped;
    return told;
  }
  if (!result.crc) {
    writer.Discard();
    journaled.End(false);  // the run is over, whatever its result
    return failed(ManifestOutcome::Failure::kScan, result.errorPath, result.errorCode);
  }
  told.files = progress.files.load(std::memory_order_relaxed);
  told.bytes = progress.scan.byteCount.load(std::memory_order_relaxed);
  told.crc = *result.crc;
  // The journal goes only once what the run wrote is in place, so that no
  // moment has neither to go on from.
  const ManifestEnd written = EndManifest(writer, *result.crc, told.bytes);
  // Saved at once, since ending the journal may overwrite errno.
  const int error = errno;
  journaled.End(false);
  switch (written) {
    case ManifestEnd::kWritten:
      told.ended = ManifestOutcome::Ended::kWritten;
      return told;
    case ManifestEnd::kIncomplete:
      told.ended = ManifestOutcome::Ended::kIncomplete;
      told.crc = 0;
      told.unreadable = writer.UnreadablePaths();
      return told;
    case ManifestEnd::kUntimed:
      // No system call failed in this case or the next, so the error codes are fixed ones, not
      // errno.
      return failed(ManifestOutcome::Failure::kUntimed, writer.Untimed(), EOVERFLOW);
    case ManifestEnd::kUnhashed:
      return failed(ManifestOutcome::Failure::kUnhashed, writer.Unhashed(), EINVAL);
    case ManifestEnd::kUnwritten:
      break;
  }
  return failed(ManifestOutcome::Failure::kWrite, order.output, error);
}

void ManifestJob::State::Run() noexcept {
  try {
    end.End(Make());
  } catch (const std::bad_alloc&) {
    // A fresh outcome already says kFailed, and its counts stay 0. Any exception other than
    // bad_alloc would end the process, as Run is noexcept.
    ManifestOutcome failed;
    failed.failure = ManifestOutcome::Failure::kMemory;
    failed.error = ENOMEM;
    end.End(std::move(failed));
  }
}

ManifestJob::ManifestJob() : state_(std::make_shared<State>()) {}

ManifestJob::~ManifestJob() {
  // Forget comes first, so that a job ending because of the stop does not call back into an owner
  // being destroyed.
  Forget();
  Stop();
}

bool ManifestJob::Start(ManifestOrder order, std::function<void()> finished) {
  state_->order = std::move(order);
  state_->end.TellWith(std::move(finished));
  // The lambda's own copy of the pointer keeps State alive without the job object. Order and
  // callback are set before this, as the thread reads them unguarded.
  return StartDetached([state = state_] { state->Run(); });
}

// A stop request cannot be withdrawn: a Start after it can no longer end in a written manifest.
void ManifestJob::Stop() noexcept { state_->stop.request_stop(); }

void ManifestJob::Forget() noexcept { state_->end.Forget(); }

const ManifestProgress& ManifestJob::Progress() const noexcept { return state_->progress; }

std::string ManifestJob::CurrentFolder() const {
  std::shared_ptr<const NameNode> folder;
  {
    // Only the pointer is copied under the lock; the path is built outside it, so the scan is not
    // held up.
    const std::lock_guard lock(state_->folderLock);
    folder = state_->folder;
  }
  if (!folder) return {};
  return EscapeName(PathOf(folder.get(), {}, '/'));
}

bool ManifestJob::Finished() const noexcept { return state_->end.Finished(); }

std::optional<ManifestOutcome> ManifestJob::TakeOutcome() { return state_->end.Take(); }

}  // namespace pelorin

// The ordered read core as the walk and the awaiting thread meet it: files
// enter the window in listing order, and the outcome leaves it. The
// readers' side is in ordered_reads.cpp, their claims in
// ordered_reads_claims.cpp.
#include <cerrno>
#include <new>

#include "ordered_reads.h"

namespace pelorin {

// --- The walk's side: files enter the window in listing order.

bool OrderedReads::Submit(const std::shared_ptr<const ListedDirectory>& directory, std::string_view name) noexcept {
  if (submittedCount_ > 0 && submitted_[0].directory != directory && !HandOver()) return false;
  Submitted& next = submitted_[submittedCount_];
  try {
    next.name.assign(name);
  } catch (const std::bad_alloc&) {
    // The file cannot be named, so it cannot be read: a failure here.
    SubmitFailure({}, ENOMEM);
    return false;
  }
  next.directory = directory;
  next.error = 0;
  next.isDirectory = false;
  if (++submittedCount_ == submitted_.size()) return HandOver();
  return !decidedToken_.stop_requested();
}

void OrderedReads::SubmitUnreadableDirectory(const std::shared_ptr<const NameNode>& parent, std::string_view name,
                                             int error) noexcept {
  HandOver();  // the files listed before it come first
  Submitted& unreadable = submitted_[0];
  try {
    unreadable.directory = std::make_shared<const ListedDirectory>(UniqueFd(), parent, nullptr);
    unreadable.name.assign(name);
  } catch (const std::bad_alloc&) {
    SubmitFailure({}, ENOMEM);
    return;
  }
  unreadable.error = error;
  unreadable.isDirectory = true;
  submittedCount_ = 1;
  HandOver();
  unreadable.isDirectory = false;
}

void OrderedReads::SubmitFailure(std::string_view path, int error) noexcept {
  HandOver();  // the files listed before it come first
  Submitted& failure = submitted_[0];
  failure.directory.reset();
  failure.error = error;
  failure.isDirectory = false;
  try {
    failure.name.assign(path);
  } catch (const std::bad_alloc&) {
    failure.name.clear();
  }
  submittedCount_ = 1;
  HandOver();
}

// Moves the files submitted into the window, waiting while it is full.
bool OrderedReads::HandOver() noexcept {
  std::unique_lock lock(mutex_);
  bool failure = false;
  for (std::size_t i = 0; i < submittedCount_ && !window_.Decided(); ++i) {
    Submitted& next = submitted_[i];
    bool newRun = false;
    while (!window_.Decided()) {
      newRun = window_.Empty() || At(window_.Tail() - 1).directory != next.directory;
      if (window_.HasRoom(newRun) && !disk_.Sweeping()) break;
      WakeReadersForListed();
      walkerWaiting_ = true;
      walkerWake_.wait(lock);
      walkerWaiting_ = false;
    }
    if (window_.Decided()) break;
    ListedFile& file = At(window_.Tail());
    file = ListedFile{};
    file.directory = next.directory;
    file.name.swap(next.name);  // no copy under the lock
    if (next.error != 0) {      // the walk's own failure, or a directory it could not list
      window_.ListFailure(newRun, next.error, next.isDirectory);
      failure = true;
    } else {
      window_.List(newRun);
    }
  }
  const bool open = !window_.Decided();
  if (open) WakeReadersForListed();
  if (failure) Advance();
  StartWanted(lock);
  for (std::size_t i = 0; i < submittedCount_; ++i) submitted_[i].directory.reset();
  submittedCount_ = 0;
  return open;
}

void OrderedReads::Flush() noexcept { HandOver(); }

void OrderedReads::EndOfListing() noexcept {
  HandOver();
  const std::lock_guard lock(mutex_);
  window_.EndListing();
  WakeReadersForListed();
  Advance();
}

void OrderedReads::WalkWaits(bool waiting) noexcept {
  const std::lock_guard lock(mutex_);
  disk_.WalkWaits(waiting);
  if (waiting) workAvailable_.notify_all();
}

// --- The awaiting thread's side.

void OrderedReads::Await(ScanWork& state, std::stop_source& stop) noexcept {
  if (policy_.AsksRecords()) {
    batches_.ReportTo(*policy_.RecordsOf());
  } else {
    batches_.AwaitClose();
  }
  bool failed = false;
  {
    const std::lock_guard lock(mutex_);
    state.crc = window_.Stream() ^ kCrcPreset;
    if (readFromCache_.load(std::memory_order_relaxed)) state.readFromCache.store(true, std::memory_order_relaxed);
    // A failure decides the scan at the front file, which stays as it is.
    const ListedFile& front = At(window_.Head());
    const ReadWindow::File& decided = window_.At(window_.Head());
    failed = *window_.Decided() == Outcome::kFailed;
    if (failed) {
      state.readError = true;
      state.errorCode = decided.error;
      try {
        state.errorPath = decided.walkFailure ? front.name : PathOf(front.directory->Path(), front.name);
      } catch (const std::bad_alloc&) {
        state.errorPath.clear();
      }
    }
  }
  // Without the lock: the request runs the scan's stop callbacks.
  if (failed) stop.request_stop();
}

void OrderedReads::Abandon() noexcept {
  const std::lock_guard lock(mutex_);
  if (!window_.Decided()) Decide(Outcome::kStopped);
}

}  // namespace pelorin

#include "record_batches.h"

#include <algorithm>
#include <exception>
#include <new>
#include <thread>
#include <utility>

namespace pelorin {

bool RecordBatches::Push(const std::shared_ptr<const NameNode>& directory, std::string& name, std::uint64_t length,
                         std::uint32_t crc, const Digest& digest, const FileVersion& version) noexcept {
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    if (!Room()) return false;
    queued_.push_back({Held(directory), directory.get(), std::move(name), length, crc, digest, version, 0, false, {}});
    const std::uint64_t before = queuedBytes_;
    queuedBytes_ += length;
    wake = Queued(before);
  }
  if (wake) ready_.notify_one();
  return true;
}

bool RecordBatches::PushUnreadable(const std::shared_ptr<const NameNode>& directory, std::string& name,
                                   bool isDirectory, int error) noexcept {
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    if (!Room()) return false;
    queued_.push_back({Held(directory), directory.get(), std::move(name), 0, 0, {}, {}, error, isDirectory, {}});
    wake = Queued(queuedBytes_);
  }
  if (wake) ready_.notify_one();
  return true;
}

// Room for one more, made before anything is moved in. Called with the lock.
bool RecordBatches::Room() noexcept {
  try {
    if (queued_.size() == queued_.capacity()) queued_.reserve(std::max(2 * queued_.capacity(), kRecordsPerBatch));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The first of a batch starts its wait: one thread that takes batches is
// woken to time it, and one as it comes due, once: a thread that could not
// take it then takes it once it can. Woken by the reader that queued it
// once out of the lock, which it may hold with the readers' own: a thread
// woken never waits for it there.
bool RecordBatches::Queued(std::uint64_t bytesBefore) noexcept {
  if (queued_.size() == 1) firstQueued_ = std::chrono::steady_clock::now();
  return queued_.size() == 1 || queued_.size() == kRecordsPerBatch ||
         (bytesBefore < kHandOverBytes && queuedBytes_ >= kHandOverBytes);
}

bool RecordBatches::Due() const noexcept {
  return queued_.size() >= kRecordsPerBatch || queuedBytes_ >= kHandOverBytes ||
         (!queued_.empty() && std::chrono::steady_clock::now() - firstQueued_ >= handOverAfter_);
}

void RecordBatches::Close(bool deliverRest) noexcept {
  // Both in one order, and read in the other as each asks: either the close
  // sees one asking, or the one asking sees the close.
  closedToAsking_.store(true);
  while (asking_.load() != 0) std::this_thread::yield();
  const std::lock_guard lock(mutex_);
  if (closed_) return;
  closed_ = true;
  deliverRest_ = deliverRest;
  if (!deliverRest) abandoned_.store(true, std::memory_order_relaxed);
  ready_.notify_all();
  made_.notify_all();
  room_.notify_all();
}

bool RecordBatches::AwaitDue(std::unique_lock<std::mutex>& lock) noexcept {
  while (!closed_ && !Due()) {
    if (queued_.empty()) {
      ready_.wait(lock);
    } else {
      ready_.wait_until(lock, firstQueued_ + handOverAfter_);
    }
  }
  return !closed_ || deliverRest_;
}

template <typename Visit>
void RecordBatches::EachWithDirectory(std::vector<Record>& batch, Visit visit) {
  const std::shared_ptr<const NameNode>* directory = nullptr;
  for (Record& file : batch) {
    if (file.directory) directory = &file.directory;
    if (!visit(file, *directory)) break;
  }
}

void RecordBatches::Report(FileRecords& records, std::vector<Record>& batch) noexcept {
  EachWithDirectory(batch, [&](Record& file, const std::shared_ptr<const NameNode>& directory) {
    if (file.error != 0) {
      records.Unreadable(directory, file.name, file.isDirectory, file.error);
    } else if (file.prepared.made) {
      records.FilePrepared(directory, file.name, file.length, file.crc, file.digest, file.version, file.prepared);
    } else {
      records.FileReadAs(directory, file.name, file.length, file.crc, file.digest, file.version);
    }
    return true;
  });
  records.BatchHeard();
  batch.clear();
}

void RecordBatches::ReportTo(FileRecords& records) noexcept {
  // In turn while that keeps pace: threads of their own cost their wakes,
  // and a reporter that keeps pace has nothing for them to do.
  if (!ReportInTurn(records, true)) return;
  std::vector<std::unique_ptr<RecordPreparer>> preparers;
  try {
    for (unsigned i = 0; i < kPreparers; ++i) {
      std::unique_ptr<RecordPreparer> preparer = records.Preparer();
      if (!preparer) break;
      preparers.push_back(std::move(preparer));
    }
    // Room for a batch being made by each, and as many made and waiting.
    if (!preparers.empty()) taken_.resize(2 * preparers.size());
  } catch (const std::bad_alloc&) {
    preparers.clear();
  }
  if (preparers.empty()) {
    ReportInTurn(records, false);
  } else {
    ReportPrepared(records, preparers);
  }
}

bool RecordBatches::ReportInTurn(FileRecords& records, bool untilBehind) noexcept {
  std::vector<Record> batch;
  for (;;) {
    std::unique_lock lock(mutex_);
    if (!AwaitDue(lock)) return false;
    if (untilBehind && queued_.size() >= kFallenBehind) return true;
    const bool last = closed_;
    batch.swap(queued_);
    queuedBytes_ = 0;
    lock.unlock();
    Report(records, batch);
    if (last) return false;
  }
}

void RecordBatches::ReportPrepared(FileRecords& records,
                                   std::vector<std::unique_ptr<RecordPreparer>>& preparers) noexcept {
  std::vector<std::jthread> threads;
  try {
    threads.reserve(preparers.size());
    for (const std::unique_ptr<RecordPreparer>& preparer : preparers)
      threads.emplace_back([this, &preparer] { Prepare(*preparer); });
  } catch (const std::exception&) {  // no thread, or no memory for one
  }
  if (threads.empty()) {
    ReportInTurn(records, false);
    return;
  }
  std::vector<Record> batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    made_.wait(lock, [&] {
      return (closed_ && !deliverRest_) || (takenCount_ > 0 && taken_[firstTaken_].made) ||
             (closed_ && queued_.empty() && takenCount_ == 0);
    });
    if (closed_ && (!deliverRest_ || takenCount_ == 0)) break;
    batch.swap(taken_[firstTaken_].records);
    firstTaken_ = (firstTaken_ + 1) % taken_.size();
    --takenCount_;
    room_.notify_one();  // for one more batch to be taken
    lock.unlock();
    Report(records, batch);
    lock.lock();
  }
  reportEnded_ = true;
  abandoned_.store(true, std::memory_order_relaxed);
  ready_.notify_all();
  room_.notify_all();
  lock.unlock();
  threads.clear();  // each ends once its batch in hand is made
}

// One thread that makes records ahead: takes the next batch due, as the
// reporter in turn would, while there is room to keep it made.
void RecordBatches::Prepare(RecordPreparer& preparer) noexcept {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (reportEnded_ || (closed_ && (!deliverRest_ || queued_.empty()))) return;
    if (takenCount_ == taken_.size()) {
      room_.wait(lock);
      continue;
    }
    if (!closed_ && !Due()) {
      if (queued_.empty()) {
        ready_.wait(lock);
      } else {
        ready_.wait_until(lock, firstQueued_ + handOverAfter_);
      }
      continue;
    }
    Taken& mine = taken_[(firstTaken_ + takenCount_) % taken_.size()];
    ++takenCount_;
    mine.made = false;
    mine.records.swap(queued_);  // the queue keeps the room of a batch reported
    queuedBytes_ = 0;
    lock.unlock();
    EachWithDirectory(mine.records, [&](Record& file, const std::shared_ptr<const NameNode>& directory) {
      if (abandoned_.load(std::memory_order_relaxed)) return false;  // a large batch is left at once
      if (file.error == 0)
        preparer.Prepare(directory, file.name, file.length, file.crc, file.digest, file.version, file.prepared);
      return true;
    });
    lock.lock();
    mine.made = true;
    made_.notify_one();
  }
}

void RecordBatches::AwaitClose() noexcept {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return closed_; });
}

}  // namespace pelorin

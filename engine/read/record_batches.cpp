#include "record_batches.h"

#include <algorithm>
#include <new>

namespace pelorin {

bool RecordBatches::Push(const std::shared_ptr<const NameNode>& directory, std::string& name, std::uint64_t length,
                         std::uint32_t crc, const FileVersion& version) noexcept {
  const std::lock_guard lock(mutex_);
  if (!Room()) return false;
  queued_.push_back({directory, std::move(name), length, crc, version});
  queuedBytes_ += length;
  Queued();
  return true;
}

bool RecordBatches::PushUnreadable(const std::shared_ptr<const NameNode>& directory, std::string& name,
                                   bool isDirectory, int error) noexcept {
  const std::lock_guard lock(mutex_);
  if (!Room()) return false;
  queued_.push_back({directory, std::move(name), 0, 0, {}, error, isDirectory});
  Queued();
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

// The first of a batch starts its wait: the reporter is woken to time it.
void RecordBatches::Queued() noexcept {
  if (queued_.size() == 1) firstQueued_ = std::chrono::steady_clock::now();
  if (queued_.size() == 1 || queued_.size() == kRecordsPerBatch || queuedBytes_ >= kHandOverBytes) ready_.notify_all();
}

bool RecordBatches::Due() const noexcept {
  return queued_.size() >= kRecordsPerBatch || queuedBytes_ >= kHandOverBytes ||
         (!queued_.empty() && std::chrono::steady_clock::now() - firstQueued_ >= handOverAfter_);
}

void RecordBatches::Close(bool deliverRest) noexcept {
  const std::lock_guard lock(mutex_);
  if (closed_) return;
  closed_ = true;
  deliverRest_ = deliverRest;
  ready_.notify_all();
}

void RecordBatches::ReportTo(FileRecords& records) noexcept {
  std::vector<Record> batch;
  for (;;) {
    std::unique_lock lock(mutex_);
    while (!closed_ && !Due()) {
      if (queued_.empty()) {
        ready_.wait(lock);
      } else {
        ready_.wait_until(lock, firstQueued_ + handOverAfter_);
      }
    }
    if (closed_ && !deliverRest_) return;
    const bool last = closed_;
    batch.swap(queued_);
    queuedBytes_ = 0;
    lock.unlock();
    for (const Record& file : batch) {
      if (file.error != 0) {
        records.Unreadable(file.directory, file.name, file.isDirectory, file.error);
      } else {
        records.FileReadAs(file.directory, file.name, file.length, file.crc, file.version);
      }
    }
    batch.clear();
    if (last) return;
  }
}

void RecordBatches::AwaitClose() noexcept {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return closed_; });
}

}  // namespace pelorin

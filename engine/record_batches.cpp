/*
 * Passes records from the threads that push them to the one in ReportTo, which sleeps until a
 * batch has gathered or Close is called and reports with the mutex released, so pushing goes on
 * meanwhile.
 */
#include "record_batches.h"

#include <algorithm>
#include <new>

namespace pelorin {

bool RecordBatches::Push(const std::shared_ptr<const NameNode>& directory, std::string& name, std::uint64_t length,
                         std::uint32_t crc) noexcept {
  const std::lock_guard lock(mutex_);
  try {
    // Growing first, from 0 to 256 to 512, leaves push_back nothing to allocate, so memory runs
    // out before the name is moved.
    if (queued_.size() == queued_.capacity()) queued_.reserve(std::max(2 * queued_.capacity(), kRecordsPerBatch));
  } catch (const std::bad_alloc&) {
    return false;
  }
  queued_.push_back({directory, std::move(name), length, crc});
  if (queued_.size() == kRecordsPerBatch) ready_.notify_all();
  return true;
}

void RecordBatches::Close(bool deliverRest) noexcept {
  const std::lock_guard lock(mutex_);
  // The first close decides whether the rest is delivered.
  if (closed_) return;
  closed_ = true;
  deliverRest_ = deliverRest;
  ready_.notify_all();
}

void RecordBatches::ReportTo(FileRecords& records) noexcept {
  std::vector<Record> batch;
  for (;;) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || queued_.size() >= kRecordsPerBatch; });
    if (closed_ && !deliverRest_) return;
    // Taken under the lock: a close during the reporting below needs another round for files
    // queued since.
    const bool last = closed_;
    batch.swap(queued_);
    lock.unlock();
    for (const Record& file : batch) records.FileRead(file.directory, file.name, file.length, file.crc);
    batch.clear();
    if (last) return;
  }
}

void RecordBatches::AwaitClose() noexcept {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return closed_; });
}

}  // namespace pelorin

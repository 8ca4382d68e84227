#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "file_records.h"
#include "file_time_point.h"
#include "name_path.h"

namespace pelorin {

// Files folded into a scan's stream, on their way to its FileRecords: queued
// in order by whichever reader folds them, and reported by the thread that
// awaits the scan, a batch at a time, outside the lock the readers share.
class RecordBatches {
 public:
  // Files folded that wake the reporting thread.
  static constexpr std::size_t kRecordsPerBatch = 256;

  // Queues one file, taking its name; false where memory runs out: nothing
  // is queued, and the name is left as it was.
  bool Push(const std::shared_ptr<const NameNode>& directory, std::string& name, std::uint64_t length,
            std::uint32_t crc, FileTime modified) noexcept;
  // The same for a file or directory that could not be read.
  bool PushUnreadable(const std::shared_ptr<const NameNode>& directory, std::string& name, bool isDirectory,
                      int error) noexcept;
  // No more files come. With `deliverRest`, those queued are still
  // reported; without, none is any more.
  void Close(bool deliverRest) noexcept;
  // Reports the files queued to `records` until closed. A close without
  // the rest waits for the batch being reported, at most.
  void ReportTo(FileRecords& records) noexcept;
  // Waits until closed, reporting nothing.
  void AwaitClose() noexcept;

 private:
  struct Record {
    std::shared_ptr<const NameNode> directory;
    std::string name;
    std::uint64_t length = 0;
    std::uint32_t crc = 0;
    FileTime modified;
    int error = 0;  // unreadable, and why
    bool isDirectory = false;
  };
  bool Room() noexcept;
  void Queued() noexcept;

  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Record> queued_;
  bool closed_ = false;
  bool deliverRest_ = false;
};

}  // namespace pelorin

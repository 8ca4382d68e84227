#pragma once

#include <chrono>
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
// A batch is reported once full, once it holds many bytes, or once its
// first file has waited a while: a drive of a few large files has its
// records heard of as they are read.
class RecordBatches {
 public:
  // Files folded that wake the reporting thread.
  static constexpr std::size_t kRecordsPerBatch = 256;
  // How long the first file of a batch waits at most for the rest: well
  // within the second in which a journal keeps what it hears.
  static constexpr std::chrono::milliseconds kHandOverAfter{400};
  // Or once the files queued hold this many bytes: a large file's record is
  // handed over at once, as the drive gives its bytes faster than a batch
  // of them waits.
  static constexpr std::uint64_t kHandOverBytes = std::uint64_t{16} << 20;

  RecordBatches() = default;
  explicit RecordBatches(std::chrono::milliseconds handOverAfter) : handOverAfter_(handOverAfter) {}

  // Queues one file, taking its name; false where memory runs out: nothing
  // is queued, and the name is left as it was.
  bool Push(const std::shared_ptr<const NameNode>& directory, std::string& name, std::uint64_t length,
            std::uint32_t crc, const FileVersion& version) noexcept;
  // The same for a file or directory that could not be read.
  bool PushUnreadable(const std::shared_ptr<const NameNode>& directory, std::string& name, bool isDirectory,
                      int error) noexcept;
  // No more files come. With `deliverRest`, those queued are still
  // reported; without, none is any more.
  void Close(bool deliverRest) noexcept;
  // Reports the files queued to `records` until closed, each batch once
  // full or once its first has waited the hand-over time. A close without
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
    FileVersion version;
    int error = 0;  // unreadable, and why
    bool isDirectory = false;
  };
  bool Room() noexcept;
  void Queued() noexcept;
  [[nodiscard]] bool Due() const noexcept;  // with the lock

  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Record> queued_;
  std::chrono::steady_clock::time_point firstQueued_{};  // of those queued
  std::uint64_t queuedBytes_ = 0;
  std::chrono::steady_clock::duration handOverAfter_ = kHandOverAfter;
  bool closed_ = false;
  bool deliverRest_ = false;
};

}  // namespace pelorin

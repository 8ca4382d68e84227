#pragma once

#include <atomic>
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
// records heard of as they are read. Where the reporter falls behind the
// readers and the records can have their files' records made ahead,
// threads of the reporter's own make them, a batch each at a time, and the
// reporter only hears them in order: the work of each file's record runs
// beside the readers, not after them on one thread.
class RecordBatches {
 public:
  // Threads that make records ahead, once the reporter alone has fallen
  // kFallenBehind files behind the readers.
  static constexpr unsigned kPreparers = 2;
  // Files folded that wake the reporting thread.
  static constexpr std::size_t kRecordsPerBatch = 256;
  static constexpr std::size_t kFallenBehind = 4 * kRecordsPerBatch;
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
            std::uint32_t crc, const Digest& digest, const FileVersion& version) noexcept;
  // The same for a file or directory that could not be read.
  bool PushUnreadable(const std::shared_ptr<const NameNode>& directory, std::string& name, bool isDirectory,
                      int error) noexcept;
  // Has `ask` ask the records something (whether a file is theirs, or
  // known) from a reader, outside the readers' lock, while the records are
  // still there: true where it did, false, asking nothing, once closed. A
  // close waits for those asking, which take no lock of the scan's.
  template <typename Ask>
  bool AskWhileOpen(Ask ask) noexcept {
    asking_.fetch_add(1);
    const bool open = !closedToAsking_.load();
    if (open) ask();
    asking_.fetch_sub(1);
    return open;
  }
  // No more files come. With `deliverRest`, those queued are still
  // reported; without, none is any more.
  void Close(bool deliverRest) noexcept;
  // Reports the files queued to `records` until closed, each batch once
  // full or once its first has waited the hand-over time. A close without
  // the rest waits for the batch being reported, at most (and for those
  // being made ahead, which report nothing).
  void ReportTo(FileRecords& records) noexcept;
  // Waits until closed, reporting nothing.
  void AwaitClose() noexcept;

 private:
  struct Record {
    // Held by the first of a run of files of one directory in a batch
    // only: the rest are queued without touching its count, under the
    // readers' lock, and reported with the first's.
    std::shared_ptr<const NameNode> directory;
    const NameNode* in = nullptr;
    std::string name;
    std::uint64_t length = 0;
    std::uint32_t crc = 0;
    Digest digest;
    FileVersion version;
    int error = 0;  // unreadable, and why
    bool isDirectory = false;
    PreparedRecord prepared;
  };
  // A batch taken from the queue while its records are made, in the
  // order taken.
  struct Taken {
    std::vector<Record> records;
    bool made = false;
  };
  bool Room() noexcept;
  // The directory as the next record holds it: none where the last queued holds it.
  [[nodiscard]] std::shared_ptr<const NameNode> Held(const std::shared_ptr<const NameNode>& directory) const noexcept {
    return !queued_.empty() && queued_.back().in == directory.get() ? nullptr : directory;
  }
  // Each record of `batch` with its directory as the first of its run holds it.
  template <typename Visit>
  static void EachWithDirectory(std::vector<Record>& batch, Visit visit);
  // Whether to wake a thread that takes batches, with the bytes queued before.
  [[nodiscard]] bool Queued(std::uint64_t bytesBefore) noexcept;
  [[nodiscard]] bool Due() const noexcept;  // with the lock
  // Waits, with the lock, until a batch is due or the queue is closed;
  // whether the report goes on.
  bool AwaitDue(std::unique_lock<std::mutex>& lock) noexcept;
  static void Report(FileRecords& records, std::vector<Record>& batch) noexcept;
  // Each batch reported as taken; or, `untilBehind`, until the files queued
  // come to kFallenBehind: true then, with those left queued.
  bool ReportInTurn(FileRecords& records, bool untilBehind) noexcept;
  // Batches made ahead on threads of their own, and reported in the order taken.
  void ReportPrepared(FileRecords& records, std::vector<std::unique_ptr<RecordPreparer>>& preparers) noexcept;
  void Prepare(RecordPreparer& preparer) noexcept;  // one such thread

  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Record> queued_;
  std::chrono::steady_clock::time_point firstQueued_{};  // of those queued
  std::uint64_t queuedBytes_ = 0;
  std::chrono::steady_clock::duration handOverAfter_ = kHandOverAfter;
  bool closed_ = false;
  bool deliverRest_ = false;
  // Made ahead: the batches taken and not yet reported, in a ring, oldest
  // first (a batch reported leaves its room there for the next).
  std::condition_variable made_;
  std::condition_variable room_;  // in the ring, for a batch to be taken
  std::vector<Taken> taken_;
  std::size_t firstTaken_ = 0;
  std::size_t takenCount_ = 0;
  bool reportEnded_ = false;
  std::atomic<bool> abandoned_{false};  // nothing made is reported any more
  std::atomic<unsigned> asking_{0};
  std::atomic<bool> closedToAsking_{false};
};

}  // namespace pelorin

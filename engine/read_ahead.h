#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "crc32.h"
#include "descriptor_count.h"
#include "file_identity.h"
#include "file_reader.h"
#include "file_records.h"
#include "name_path.h"
#include "piece_reader.h"
#include "read_plan.h"
#include "scan_state.h"
#include "unique_fd.h"

namespace pelorin {

// A listed directory as the readers see it: a descriptor of their own, so it
// stays open for them after the walk has moved on, and its path, for
// reporting a failure. Counted while open, so that the walk can wait for
// the readers to close some where it has no descriptor left.
class PieceDirectory {
 public:
  PieceDirectory(UniqueFd fd, std::shared_ptr<const NameNode> path, std::shared_ptr<DescriptorCount> count) noexcept;
  ~PieceDirectory();
  PieceDirectory(const PieceDirectory&) = delete;
  PieceDirectory& operator=(const PieceDirectory&) = delete;

  [[nodiscard]] Descriptor Fd() const noexcept { return fd_.Get(); }
  [[nodiscard]] const NameNode* Path() const noexcept { return path_.get(); }
  [[nodiscard]] const std::shared_ptr<const NameNode>& SharedPath() const noexcept { return path_; }

 private:
  UniqueFd fd_;
  std::shared_ptr<const NameNode> path_;
  std::shared_ptr<DescriptorCount> count_;
};

// The files of one scan, queued by the walking thread in listing order,
// read by a pool of readers and folded into one CRC in that order: the
// same CRC, count and first failure as reading them one by one. Small files
// are read whole, large ones in chunks by several readers at once.
//
// Every thread that works on it holds it by shared_ptr, and it never refers
// to the scan's state once the outcome is decided: the thread that waits
// for the result (Await) returns the moment the first failure in listing
// order is folded or a stop is asked for, and readers still inside a file
// then finish on their own, with their own buffers and descriptors.
//
// Bounded: at most kPiecesAhead files and kDirectoriesAhead directories
// wait in the window, each large file has at most kChunksAhead chunks read
// ahead of its first unfinished one, and at most `fileSlots` files are open
// at once. No file past a failure already found is opened.
class ReadAhead {
 public:
  static constexpr std::size_t kPiecesAhead = 256;
  static constexpr std::size_t kDirectoriesAhead = 32;
  static constexpr std::size_t kChunksAhead = 16;
  // Files the walk hands over at once, and queued files a reader is woken
  // for: taking the lock or waking a reader for each file costs more than
  // it brings.
  static constexpr unsigned kFilesPerClaim = 8;
  static constexpr unsigned kSamplesPerChoice = 32;
  // Files folded that wake the thread in Await to report them.
  static constexpr std::size_t kRecordsPerBatch = 256;

  // `fold` folds a block into a CRC register; `root` is the drive's root,
  // whose mount every file must be on; `count` is where folded bytes count.
  // `crc` is the register the stream continues.
  ReadAhead(const ReadPlan& plan, CrcFunction fold, const FileIdentity& root, std::size_t fileSlots, std::uint32_t crc,
            std::atomic<std::int64_t>& count);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Each file folded is reported there, in order, by the thread in Await,
  // outside the lock the readers share; set before the readers start.
  void ReportFilesTo(FileRecords* records) noexcept { records_ = records; }

  // Starts up to plan.readers readers, each with a buffer of its own;
  // fewer where the system refuses threads or memory. Returns how many.
  static unsigned StartReaders(const std::shared_ptr<ReadAhead>& self) noexcept;

  // Walking thread. Queues the file `name` of `directory`, the next in
  // listing order, handing files over a few at a time; waits while the
  // window is full. False once the outcome is decided: the walk has nothing
  // more to do.
  bool Submit(const std::shared_ptr<const PieceDirectory>& directory, std::string_view name) noexcept;
  // The walk itself failed here (`path` relative to the root), after
  // everything submitted so far.
  void SubmitFailure(std::string_view path, int error) noexcept;
  // Hands over the files submitted and not yet queued, and wakes readers
  // for them: the walk is about to list another directory.
  void Flush() noexcept;
  // Everything is queued.
  void EndOfListing() noexcept;
  // Raised once the outcome is decided: what the walk polls and waits on.
  [[nodiscard]] std::stop_token Decided() const noexcept { return decided_.get_token(); }

  // Waits until everything queued is folded, or a failure is, or the scan
  // is abandoned, whichever comes first, and leaves the outcome in `state`:
  // the CRC register, the failure, and `stop` raised on failure. Meanwhile
  // it reports the files folded, a batch at a time; once the scan fails or
  // stops, no more.
  void Await(TScanState& state, std::stop_source& stop) noexcept;
  // Ends the scan as stopped: what the scan's stop request does, through a
  // stop callback, so that the wait ends at once with nothing polling.
  void Abandon() noexcept;

 private:
  struct ChunkedRead;

  // One listed file, from queueing to folding: what reading it came to,
  // and, for a large file, its chunked read while that lasts.
  struct Piece {
    std::shared_ptr<const PieceDirectory> directory;
    std::string name;        // or, for a failure of the walk, the path
    bool startsRun = false;  // the first of its directory's files in a row
    bool done = false;
    bool walkFailure = false;
    bool skipped = false;   // no file to read after all: another mount's, or no disk file
    std::uint32_t crc = 0;  // finished CRC of the bytes read, in order
    std::uint64_t length = 0;
    int error = 0;
    bool stopped = false;
    std::uint64_t counted = 0;  // of `length`, already in the scan's count
    std::shared_ptr<ChunkedRead> chunks;
  };

  // A reader's next task: a whole file, or one chunk of a large one.
  struct Work {
    std::uint64_t piece = 0;
    std::shared_ptr<ChunkedRead> chunks;  // null for a whole file
    std::uint64_t chunk = 0;
  };

  enum class Ending : unsigned char { kFinished, kFailed, kStopped };

  // A file folded, waiting to be reported.
  struct Folded {
    std::shared_ptr<const NameNode> directory;
    std::string name;
    std::uint64_t length = 0;
    std::uint32_t crc = 0;
  };

  // A file submitted and not yet handed over: the walking thread's own.
  struct Staged {
    std::shared_ptr<const PieceDirectory> directory;
    std::string name;
  };

  bool Deliver() noexcept;
  Piece& At(std::uint64_t sequence) noexcept { return window_[static_cast<std::size_t>(sequence % window_.size())]; }
  void ReaderLoop(std::span<std::uint8_t> buffer) noexcept;
  bool FindWork(Work& work) noexcept;
  void ReadFile(std::uint64_t sequence, std::span<std::uint8_t> buffer, std::unique_lock<std::mutex>& lock) noexcept;
  void ReadChunk(Work work, std::span<std::uint8_t> buffer, std::unique_lock<std::mutex>& lock) noexcept;
  PieceResult Read(Descriptor fd, const PieceRange& range, std::span<std::uint8_t> buffer) noexcept;
  void Publish(std::uint64_t sequence, const PieceResult& result, int error) noexcept;
  std::shared_ptr<ChunkedRead> PublishChunk(std::uint64_t sequence, std::uint64_t chunk,
                                            const PieceResult& result) noexcept;
  void NoteFailure(std::uint64_t sequence) noexcept;
  ScanFile OpenWithinLimit(const PieceDirectory& directory, const char* name,
                           std::unique_lock<std::mutex>& lock) noexcept;
  void FileClosed() noexcept;
  void Advance() noexcept;
  void End(Ending ending) noexcept;
  void RecordFailure(const Piece& piece) noexcept;
  bool QueueRecord(Piece& piece) noexcept;
  void ReportFolded() noexcept;
  void WakeReadersForQueued() noexcept;
  void WakeReaders(std::uint64_t wanted) noexcept;
  void Observe(const PieceResult& piece) noexcept;

  const std::uint64_t chunkSize_;
  const CrcFunction fold_;
  const FileIdentity root_;
  FileRecords* records_ = nullptr;
  const std::size_t readSize_;  // each reader's buffer, at least a block
  const unsigned allReaders_;
  const unsigned readersWhileCached_;
  const bool adapting_;  // the number of readers at work follows the device
  // Readers ask where each piece lies, until the file system turns out
  // unable to tell: asking again would cost a system call a file for nothing.
  std::atomic<bool> asking_;
  std::stop_source decided_;
  const std::stop_token decidedToken_;  // what readers poll between blocks

  std::array<Staged, kFilesPerClaim> staging_;  // walking thread only
  std::size_t staged_ = 0;

  std::mutex mutex_;
  std::condition_variable workAvailable_;
  std::condition_variable walkerWake_;
  std::condition_variable ended_;
  std::condition_variable fileClosed_;
  std::vector<Piece> window_;
  std::uint64_t head_ = 0;                   // the next piece to fold
  std::uint64_t nextQueued_ = 0;             // the next piece to open
  std::uint64_t tail_ = 0;                   // one past the last piece queued
  std::uint64_t firstFailure_ = UINT64_MAX;  // no file past it is needed
  std::vector<std::uint64_t> chunked_;       // pieces whose chunks are read
  std::vector<Folded> folded_;               // files folded, not yet reported
  std::size_t runs_ = 0;                     // directories in the window, counted per run of files
  std::size_t fileSlots_;
  std::size_t openFiles_ = 0;
  std::uint32_t stream_ = 0;  // finished CRC of everything folded
  unsigned idle_ = 0;
  unsigned waitingForFiles_ = 0;  // readers waiting for another's file to close
  unsigned busy_ = 0;
  unsigned width_;        // readers allowed to work at once
  unsigned samples_ = 0;  // pieces read since the width was last chosen
  unsigned waited_ = 0;   // of them, those not found in memory
  bool walkerWaiting_ = false;
  bool listingEnded_ = false;
  std::optional<Ending> ending_;
  // Where the first failure in listing order was, and why.
  std::string failurePath_;
  int failureError_ = 0;
  // The scan's count: never touched once the outcome is decided.
  std::atomic<std::int64_t>& count_;
};

}  // namespace pelorin
